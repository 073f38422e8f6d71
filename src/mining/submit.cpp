/*
 * Turns a found nonce into output and one node request. solution_line and verdict_line build the
 * console text, and solution_request packs the job id, nonce, payout address and blinding hex into
 * the submit record. submit_solution prints the nonce, awaits a single post_solution on the node
 * client, then prints whichever of the four verdict lines matches the outcome.
 */
#include "mining/submit.h"

#include <fmt/format.h>

#include "platform/console.h"

namespace tavren::mining {

std::string solution_line(std::uint64_t nonce) {
  return fmt::format("    [!] Valid nonce found! Nonce: {}\n", nonce);
}

std::string verdict_line(const rpc::SubmitOutcome& outcome) {
  using Case = rpc::SubmitOutcome::Case;
  switch (outcome.kind) {
    case Case::Accepted: return "    [+] Block Accepted! Hash: " + outcome.text + "\n";
    case Case::AcceptedWithoutHash: return "    [+] Block Accepted!\n";
    case Case::Rejected: return "    [-] Block Rejected: " + outcome.text + "\n";
    case Case::SendFailed: return "    [-] Failed to submit: " + outcome.text + "\n";
  }
  // Reached only when kind holds a value outside the four cases; fatal ends the process, so the
  // function needs no return here.
  platform::fatal("submit outcome out of range");
}

rpc::MiningSubmitRequest solution_request(const MiningJob& job, std::uint64_t nonce,
                                          const config::LaunchConfig& config) {
  return {job.job_id, nonce, config.payout_address, job.coinbase_blinding_hex};
}

boost::asio::awaitable<void> submit_solution(const MiningJob& job, std::uint64_t nonce,
                                             const config::LaunchConfig& config,
                                             std::shared_ptr<rpc::NodeClient> client) {
  platform::write_out(solution_line(nonce));
  const auto outcome = co_await client->post_solution(config.node_url, solution_request(job, nonce, config));
  platform::write_out(verdict_line(outcome));
}

}  // namespace tavren::mining
