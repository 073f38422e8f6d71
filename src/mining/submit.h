// Handing a found nonce to the node: the solution line, one POST, one verdict line.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "config/launch_config.h"
#include "mining/job.h"
#include "rpc/node_client.h"
#include "rpc/records.h"

namespace tavren::mining {

// "    [!] Valid nonce found! Nonce: {}\n"
std::string solution_line(std::uint64_t nonce);

// The one line printed for the node's verdict.
std::string verdict_line(const rpc::SubmitOutcome& outcome);

rpc::MiningSubmitRequest solution_request(const MiningJob& job, std::uint64_t nonce,
                                          const config::LaunchConfig& config);

// Prints the solution, posts it once, prints the verdict. Cannot fail; nothing is
// retried.
boost::asio::awaitable<void> submit_solution(const MiningJob& job, std::uint64_t nonce,
                                             const config::LaunchConfig& config,
                                             std::shared_ptr<rpc::NodeClient> client);

}  // namespace tavren::mining
