// The hash-rate report: every 2 seconds, the hashes that workers reported over the
// interval just past, as MH/s, with the running total. Nothing is printed for an
// interval in which no batch was reported.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pow/search.h"

namespace tavren::pow {

inline constexpr std::chrono::seconds TELEMETRY_INTERVAL{2};

// The line for one interval (with its line feed), or nullopt when the rate is 0.
std::optional<std::string> telemetry_line(std::uint64_t total, std::uint64_t last_total,
                                          std::chrono::steady_clock::duration elapsed);

// Never ends. Reads the counter once per interval and prints to standard output.
boost::asio::awaitable<void> telemetry_task(std::shared_ptr<HashCounter> counter);

// The same loop with its interval and output chosen by the caller (tests).
boost::asio::awaitable<void> telemetry_task(std::shared_ptr<HashCounter> counter,
                                            std::chrono::steady_clock::duration interval,
                                            std::function<void(std::string_view)> sink);

// Starts telemetry_task detached on `executor`; nothing waits for it or stops it.
void spawn_telemetry(boost::asio::any_io_executor executor, std::shared_ptr<HashCounter> counter);

}  // namespace tavren::pow
