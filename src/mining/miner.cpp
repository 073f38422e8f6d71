#include "mining/miner.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace tavren::mining {

// Placeholder until the work loop lands: the miner idles after its summary.
boost::asio::awaitable<std::expected<void, std::string>> run_miner(
    const config::LaunchConfig& /*config*/, boost::asio::any_io_executor /*runtime*/) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tavren::mining
