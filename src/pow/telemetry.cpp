/*
 * Reports the hash rate on a timer: a coroutine sleeps for one interval, reads the shared counter,
 * turns the growth since its last read into a line and hands it to a sink. spawn_telemetry runs
 * the standard-output version detached.
 */
#include "pow/telemetry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "platform/console.h"

namespace tavren::pow {

namespace asio = boost::asio;

std::optional<std::string> telemetry_line(std::uint64_t total, std::uint64_t last_total,
                                          std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // 5,000,000 new hashes over 2.0 s gives 2.5 MH/s, printed as 2.50.
  const double rate = static_cast<double>(total - last_total) / seconds / 1e6;
  // Also catches NaN, which 0/0 gives when no time and no hashes passed.
  if (!(rate > 0)) return std::nullopt;
  return fmt::format("[Telemetry] Hashrate: {:.2f} MH/s | Total Hashes: {}\n", rate, total);
}

asio::awaitable<void> telemetry_task(std::shared_ptr<HashCounter> counter,
                                     std::chrono::steady_clock::duration interval,
                                     std::function<void(std::string_view)> sink) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Starts at 0, so the first line counts every hash the counter held before the task began.
  std::uint64_t last_total = 0;
  for (;;) {
    const auto last_time = std::chrono::steady_clock::now();
    timer.expires_after(interval);
    co_await timer.async_wait(asio::use_awaitable);
    const std::uint64_t total = counter->total.load(std::memory_order_relaxed);
    if (auto line = telemetry_line(total, last_total, std::chrono::steady_clock::now() - last_time)) {
      sink(*line);
    }
    // Moves forward even when no line was printed, so the next rate covers only its own interval.
    last_total = total;
  }
}

asio::awaitable<void> telemetry_task(std::shared_ptr<HashCounter> counter) {
  return telemetry_task(std::move(counter), TELEMETRY_INTERVAL,
                        [](std::string_view line) { platform::write_out(line); });
}

void spawn_telemetry(asio::any_io_executor executor, std::shared_ptr<HashCounter> counter) {
  asio::co_spawn(executor, telemetry_task(std::move(counter)), asio::detached);
}

}  // namespace tavren::pow
