// The development node's jobs: making them, handing them out, and judging the
// solutions sent back with the miner's own proof-of-work rule.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "options.h"

namespace tavren::devnode {

struct Job {
  std::string job_id;
  std::uint64_t height = 0;
  std::uint32_t target_bits = 0;
  std::string header_blob_hex;
  std::uint64_t expected_reward = BLOCK_REWARD;
  std::string coinbase_blinding_hex;
  std::chrono::steady_clock::time_point made;
  std::set<std::string> addresses;  // payout addresses the job was handed to
};

// What to send back, and the event line to print for it.
struct Answer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::string event;
};

class JobBook {
 public:
  JobBook(const Options& options, std::uint64_t seed);

  const Job& current() const { return job_; }
  // Makes the next job (unless one job is to last the whole run); returns its event line.
  std::string next_job();
  // A new job when the current one has lived for the rotation period; else "".
  std::string rotate_if_due(std::chrono::steady_clock::time_point now);

  // GET /v1/mining/work?address=... (`query` is the raw query string).
  Answer work(std::string_view query);
  // POST /v1/mining/submit.
  Answer submit(std::string_view body);

 private:
  std::string random_hex(std::size_t bytes);

  const Options& options_;
  std::mt19937_64 rng_;
  Job job_;
  std::set<std::string> past_jobs_;
};

// %XX escapes decoded; anything else kept as it is.
std::string percent_decode(std::string_view text);

}  // namespace tavren::devnode
