// Process entry: the run time, the top-level task and the "Error: " path.
//
// The top-level task runs as a coroutine on the main thread (its own io_context),
// so the console dialogue and the work loop run there; the run time's thread pool,
// one thread per logical processor, carries the telemetry task and the HTTP
// client's connection work.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/launch_config.h"
#include "main/banner.h"
#include "mining/miner.h"
#include "platform/console.h"
#include "pow/kernel.h"

namespace asio = boost::asio;

namespace {

using TaskOutcome = std::expected<void, std::string>;

void print_banner() { tavren::platform::write_out(tavren::BANNER); }

asio::awaitable<TaskOutcome> top_level_task(std::vector<std::string> args,
                                            asio::any_io_executor runtime) {
  auto& console = tavren::platform::process_console();
  print_banner();
  // The search kernel the dispatch chose must agree with the reference hash;
  // otherwise the portable kernel takes over (with a line on standard error).
  tavren::pow::select_kernel_with_self_check();
  auto config = tavren::config::resolve_launch_config(
      args, console, tavren::platform::logical_processor_count());
  if (!config) co_return std::unexpected(config.error().debug_description());
  tavren::config::print_launch_summary(*config, console);
  co_return co_await tavren::mining::run_miner(*config, runtime);
}

}  // namespace

int main(int argc, char** argv) {
  tavren::platform::prepare_console();
  std::vector<std::string> args(argv, argv + argc);

  std::optional<asio::thread_pool> runtime;
  try {
    const auto threads = tavren::platform::logical_processor_count();
    runtime.emplace(static_cast<std::size_t>(threads));
  } catch (const std::exception& e) {
    tavren::platform::fatal(std::string("Failed building the Runtime: ") + e.what());
  }

  asio::io_context main_thread;
  std::optional<TaskOutcome> outcome;
  asio::co_spawn(main_thread, top_level_task(std::move(args), runtime->get_executor()),
                 [&](std::exception_ptr failure, TaskOutcome result) {
                   if (failure) {
                     // Exceptions never carry an expected failure here: anything that
                     // arrives is a broken invariant.
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       tavren::platform::fatal(std::string("fatal: ") + e.what());
                     } catch (...) {
                       tavren::platform::fatal("fatal: unknown exception in the top-level task");
                     }
                   }
                   outcome = std::move(result);
                 });
  main_thread.run();

  // Pending tasks such as the telemetry task are dropped with the run time.
  runtime->stop();
  runtime->join();

  int status = 0;
  if (outcome && !outcome->has_value()) {
    std::string line = "Error: " + outcome->error() + "\n";
    // A failure of this last write is ignored.
    tavren::platform::write_err_ignoring_failure(line);
    status = 1;
  }
  tavren::platform::flush_out();
  tavren::platform::exit_process(status);
}
