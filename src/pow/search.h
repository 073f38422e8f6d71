// The nonce search of one job: the 64-bit nonce space split into equal ranges, one
// plain OS thread per range, a per-job control record through which a solution is
// published and the search is stopped, and the process-wide hash counter.
//
// Workers share nothing but atomics: the job's SearchControl and the HashCounter.
// Their threads are detached as they start and never joined; a stopped worker
// finishes the chunk of candidates in progress and ends by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "pow/header_hash.h"

namespace tavren::pow {

// Workers report failed candidates to the HashCounter in batches of exactly this many.
inline constexpr std::uint64_t REPORT_BATCH = 100000;

// Candidates a worker hands to the scanner between two looks at `running`. Small
// enough that a stop is seen within a few milliseconds, large enough that the
// look costs nothing next to the hashing.
inline constexpr std::uint32_t SCAN_CHUNK = 4096;

// Hashes reported by every worker of every job. Only grows, by REPORT_BATCH.
struct HashCounter {
  std::atomic<std::uint64_t> total{0};
};

// Shared by the work loop and one job's workers.
//
// `found_nonce` alone cannot tell a solution with nonce 0 from no solution, so
// the finding worker stores the nonce first and then sets `found` with release
// order; a reader that sees `found` (acquire) also sees a stored nonce. Read it
// through solution().
struct SearchControl {
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> found_nonce{0};
  std::atomic<bool> found{false};

  // The published nonce, or nullopt while none has been found.
  std::optional<std::uint64_t> solution() const {
    if (!found.load(std::memory_order_acquire)) return std::nullopt;
    return found_nonce.load(std::memory_order_relaxed);
  }
};

// Everything one worker owns. Moved into the worker's thread.
struct WorkerTask {
  std::vector<std::uint8_t> header;  // the worker's own copy of the job's header
  std::shared_ptr<SearchControl> control;
  std::shared_ptr<HashCounter> counter;
  std::uint64_t worker_index = 0;
  std::uint64_t worker_count = 1;
  Target target{};
};

// Half-open [start, end).
struct NonceRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const NonceRange&) const = default;
};

// step = (2^64 - 1) / worker_count; worker i tests [i * step, (i + 1) * step).
// The few highest nonces past the last range are tested by nobody.
// worker_count must be at least 1 and worker_index below it.
NonceRange nonce_range(std::uint64_t worker_index, std::uint64_t worker_count);

// A started worker's thread. The thread is detached when the handle is let go of
// (or destroyed): nothing ever waits for a worker.
class WorkerThread {
 public:
  explicit WorkerThread(std::thread thread) : thread_(std::move(thread)) {}
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept {
    release();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~WorkerThread() { release(); }
  void release() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
};

// What start_search gives the work loop, kept until stop_search.
struct SearchHandles {
  std::shared_ptr<SearchControl> control;
  std::vector<WorkerThread> threads;
};

// Starts `worker_count` threads in index order, each on its own copy of the
// header. No thread is started for a count of 0 or for a header shorter than
// MIN_HEADER_LEN (it has no room for the nonce). A thread that cannot be created
// ends the process ("failed to spawn thread: ...").
SearchHandles start_search(std::span<const std::uint8_t> header, const Target& target,
                           std::uint64_t worker_count, std::shared_ptr<HashCounter> counter);

// The body of one worker: ascending nonces from the start of its range, through
// NonceScanner, until a solution, a stop or the end of the range. Publishes the
// lowest winning nonce it reaches and clears `running`. Adds REPORT_BATCH to the
// counter after every REPORT_BATCH failed candidates; a remainder is never added.
void search_nonces(WorkerTask task);

// Stops the job's workers (they see it before their next chunk) and lets go of
// the thread handles and of the loop's share of the control record.
void stop_search(SearchHandles handles);

}  // namespace tavren::pow
