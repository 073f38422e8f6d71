// The miner after its launch summary: the node client, the hash counter, the
// telemetry task and the work loop, started in that order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "config/launch_config.h"

namespace tavren::mining {

// Runs on the caller's executor (the main thread); `runtime` is the run time's
// thread pool, which carries the telemetry task and the HTTP connection work.
// Never ends with success: only with the debug description of a fatal error.
boost::asio::awaitable<std::expected<void, std::string>> run_miner(
    const config::LaunchConfig& config, boost::asio::any_io_executor runtime);

}  // namespace tavren::mining
