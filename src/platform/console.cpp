/*
 * Adapts the process-wide console functions to the Console interface, so code that takes a Console
 * can use the real streams. process_console returns one function-local static instance shared by
 * every caller.
 */
#include "platform/console.h"

namespace tavren::platform {
namespace {

class ProcessConsole final : public Console {
 public:
  void write_out(std::string_view text) override { platform::write_out(text); }
  void write_err(std::string_view text) override { platform::write_err(text); }
  bool flush_out() override { return platform::flush_out(); }
  std::optional<std::string> read_line() override { return platform::read_line(); }
  // Standard output is flushed first because exit_process ends the process without any clean-up.
  [[noreturn]] void exit(int status) override {
    platform::flush_out();
    exit_process(status);
  }
  [[noreturn]] void fatal(std::string_view message) override { platform::fatal(message); }
};

}  // namespace

Console& process_console() {
  static ProcessConsole console;
  return console;
}

}  // namespace tavren::platform
