#include "pow/search.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "pow/scan.h"

namespace tavren::pow {

NonceRange nonce_range(std::uint64_t worker_index, std::uint64_t worker_count) {
  const std::uint64_t step = UINT64_MAX / worker_count;
  const std::uint64_t start = worker_index * step;
  return {start, start + step};
}

void search_nonces(WorkerTask task) {
  const auto [start, end] = nonce_range(task.worker_index, task.worker_count);
  if (start >= end) return;
  // Never reached through start_search, which starts no worker for such a header;
  // kept so that no caller can make a worker write past the header.
  if (task.header.size() < MIN_HEADER_LEN) return;

  NonceScanner scanner(task.header, task.target);
  SearchControl& control = *task.control;
  std::uint64_t nonce = start;
  // Failed candidates since the last report; a chunk never crosses a batch
  // boundary, so the counter grows by exactly REPORT_BATCH per batch.
  std::uint64_t unreported = 0;
  while (control.running.load(std::memory_order_relaxed)) {
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({SCAN_CHUNK, end - nonce, REPORT_BATCH - unreported}));
    if (const auto hit = scanner.scan(nonce, count)) {
      control.found_nonce.store(*hit, std::memory_order_relaxed);
      control.found.store(true, std::memory_order_release);
      control.running.store(false, std::memory_order_relaxed);
      return;
    }
    nonce += count;
    unreported += count;
    if (unreported == REPORT_BATCH) {
      task.counter->total.fetch_add(REPORT_BATCH, std::memory_order_relaxed);
      unreported = 0;
    }
    if (nonce == end) return;
  }
}

SearchHandles start_search(std::span<const std::uint8_t> header, const Target& target,
                           std::uint64_t worker_count, std::shared_ptr<HashCounter> counter) {
  SearchHandles handles{std::make_shared<SearchControl>(), {}};
  if (header.size() < MIN_HEADER_LEN) return handles;
  // The count comes from the command line and may be absurd; the list grows as
  // threads actually start.
  handles.threads.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(worker_count, 1024)));
  for (std::uint64_t index = 0; index < worker_count; ++index) {
    WorkerTask task{std::vector<std::uint8_t>(header.begin(), header.end()), handles.control,
                    counter, index, worker_count, target};
    try {
      // Wrapped at once, so that a failure to store the handle detaches the thread.
      WorkerThread thread(std::thread(search_nonces, std::move(task)));
      handles.threads.push_back(std::move(thread));
    } catch (const std::system_error& e) {
      platform::fatal(std::string("failed to spawn thread: ") + e.what());
    } catch (const std::bad_alloc&) {
      platform::fatal("failed to spawn thread: out of memory");
    }
  }
  return handles;
}

void stop_search(SearchHandles handles) {
  handles.control->running.store(false, std::memory_order_relaxed);
  for (auto& thread : handles.threads) thread.release();
}

}  // namespace tavren::pow
