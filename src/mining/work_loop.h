// The miner's steady state: fetch work, skip a known job, announce a new one, let
// the workers search it for about 5 seconds, stop them, submit what they found,
// and start over.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "config/launch_config.h"
#include "mining/job.h"
#include "pow/search.h"
#include "rpc/node_client.h"
#include "rpc/records.h"

namespace tavren::mining {

inline constexpr std::chrono::milliseconds FETCH_RETRY_DELAY{2000};
inline constexpr std::chrono::milliseconds SAME_JOB_DELAY{500};
inline constexpr std::chrono::milliseconds SEARCH_POLL_INTERVAL{100};
inline constexpr std::uint32_t SEARCH_MAX_POLLS = 50;
inline constexpr std::uint64_t REWARD_UNIT = 100000000;

// "\n[*] New Job Received! Height: {} | Job ID: {} | Reward: {} TVRN\n", the reward
// in whole TVRN, the remainder dropped.
std::string announcement(const rpc::MiningWorkResponse& work);

// The job's target and decoded header; fails only on a header blob that is not hex.
std::expected<MiningJob, rpc::HexDecodeError> make_job(const rpc::MiningWorkResponse& work);

// The line on standard error for a job whose header has no room for the nonce.
std::string short_header_line(const MiningJob& job);

// Runs on the awaiting coroutine's executor; every pause is a timer wait there.
// Never ends but with the HexDecodeError of a job's header blob.
boost::asio::awaitable<rpc::HexDecodeError> run_work_loop(const config::LaunchConfig& config,
                                                          std::shared_ptr<rpc::NodeClient> client,
                                                          std::shared_ptr<pow::HashCounter> counter);

}  // namespace tavren::mining
