#include "mining/miner.h"

#include <memory>

#include "mining/work_loop.h"
#include "pow/search.h"
#include "pow/telemetry.h"
#include "rpc/node_client.h"

namespace tavren::mining {

boost::asio::awaitable<std::expected<void, std::string>> run_miner(const config::LaunchConfig& config,
                                                                   boost::asio::any_io_executor runtime) {
  auto client = rpc::NodeClient::build(runtime);
  if (!client) co_return std::unexpected(client.error().description);
  auto counter = std::make_shared<pow::HashCounter>();
  pow::spawn_telemetry(runtime, counter);
  const rpc::HexDecodeError error = co_await run_work_loop(config, std::move(*client), counter);
  co_return std::unexpected(error.debug_description());
}

}  // namespace tavren::mining
