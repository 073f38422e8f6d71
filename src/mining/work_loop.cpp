/*
 * Runs the miner's cycle on a single timer. It fetches work, skips a repeated job id, builds a
 * MiningJob with its target and decoded header, starts the worker search, polls for a solution,
 * stops the workers, and submits any nonce found. The loop only ends when a header blob fails to
 * decode.
 */
#include "mining/work_loop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <optional>

#include "mining/submit.h"
#include "platform/console.h"

namespace tavren::mining {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> pause(asio::steady_timer& timer, std::chrono::milliseconds delay) {
  timer.expires_after(delay);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string announcement(const rpc::MiningWorkResponse& work) {
  // The division is integer division: an expected_reward of 250000000 prints as 2 TVRN.
  return fmt::format("\n[*] New Job Received! Height: {} | Job ID: {} | Reward: {} TVRN\n", work.height,
                     work.job_id, work.expected_reward / REWARD_UNIT);
}

std::expected<MiningJob, rpc::HexDecodeError> make_job(const rpc::MiningWorkResponse& work) {
  // The header starts out empty and is filled only after the blob decodes; the target comes from
  // target_bits.
  MiningJob job{work.job_id, work.height, work.expected_reward, work.target_bits,
                work.coinbase_blinding_hex, {}, pow::target_from_bits(work.target_bits)};
  auto header = rpc::decode_header_blob(work.header_blob_hex);
  if (!header) return std::unexpected(std::move(header.error()));
  job.header = std::move(*header);
  return job;
}

std::string short_header_line(const MiningJob& job) {
  return fmt::format("Job {}: the header is {} bytes, too short for a nonce ({} needed); not searched\n",
                     job.job_id, job.header.size(), pow::MIN_HEADER_LEN);
}

asio::awaitable<rpc::HexDecodeError> run_work_loop(const config::LaunchConfig& config,
                                                   std::shared_ptr<rpc::NodeClient> client,
                                                   std::shared_ptr<pow::HashCounter> counter) {
  using Case = rpc::WorkFetchOutcome::Case;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::string last_job_id;
  for (;;) {
    auto outcome = co_await client->fetch_work(config.node_url, config.payout_address);
    // A send failure or a non-success status waits FETCH_RETRY_DELAY (2 s) before asking again.
    if (outcome.kind == Case::SendFailed || outcome.kind == Case::StatusNotSuccess) {
      co_await pause(timer, FETCH_RETRY_DELAY);
      continue;
    }
    // A rejected body is fetched again at once, with no pause.
    if (outcome.kind == Case::BodyRejected) continue;

    const rpc::MiningWorkResponse& work = outcome.work;
    // The same job id as the last announced one means there is nothing new; waiting SAME_JOB_DELAY
    // (500 ms) keeps the node from being polled in a tight loop.
    if (work.job_id == last_job_id) {
      co_await pause(timer, SAME_JOB_DELAY);
      continue;
    }
    last_job_id = work.job_id;
    platform::write_out(announcement(work));
    auto job = make_job(work);
    // A header blob that is not hex ends the whole loop and hands the error to the caller.
    if (!job) co_return std::move(job.error());

    // A header without room for the nonce gets no workers; its window still runs
    // its course, as with no workers at all, so the node is asked no faster.
    if (job->header.size() < pow::MIN_HEADER_LEN) platform::write_err(short_header_line(*job));
    auto search = pow::start_search(job->header, job->target, config.worker_threads, counter);

    std::optional<std::uint64_t> found;
    // At most 50 polls of 100 ms each, so a search lasts about 50 × 100 = 5000 ms, or less when a
    // poll sees a solution.
    for (std::uint32_t polls = 0; polls < SEARCH_MAX_POLLS && !found; ++polls) {
      co_await pause(timer, SEARCH_POLL_INTERVAL);
      found = search.control->solution();
    }
    // The workers are stopped before submitting, so none keep hashing this job while the POST
    // runs.
    pow::stop_search(std::move(search));

    // After the submit, the loop fetches again; if the node still serves the same job id, it takes
    // the SAME_JOB_DELAY path.
    if (found) co_await submit_solution(*job, *found, config, client);
  }
}

}  // namespace tavren::mining
