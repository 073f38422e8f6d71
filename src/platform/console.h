// The process's console: whole-line writes to standard output and standard error,
// line reads from standard input, and the fatal-stop path.
//
// Every write goes out in one call and is never buffered by us, so lines from the
// work loop and the telemetry task never interleave inside a line. A write that
// fails is a fatal fault: the process ends at once with a diagnostic that names
// the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavren::platform {

// Exit status of every fatal stop (missing option value, failed console write,
// a thread that cannot be started, a broken invariant).
inline constexpr int kFatalExitStatus = 70;

// Call once at the start of main: on POSIX a closed pipe must show up as a failed
// write (EPIPE), not as a silent SIGPIPE death; on Windows the standard streams go
// to binary mode so a line ends with a single line feed.
void prepare_console();

// Writes all of `text` to standard output / standard error, or ends the process.
void write_out(std::string_view text);
void write_err(std::string_view text);

// For the entry's last "Error: " report, whose failure is ignored.
void write_err_ignoring_failure(std::string_view text);

// Pushes buffered output to the console. We do not buffer on POSIX, so this only
// matters where the platform does; returns false on failure.
bool flush_out();

// Reads one line from standard input, without its line feed. nullopt at end of
// input or on a read failure (callers treat both as an empty answer).
std::optional<std::string> read_line();

// Writes `message` as one line to standard error (a failure there is ignored) and
// ends the process at once with kFatalExitStatus. No clean-up runs.
[[noreturn]] void fatal(std::string_view message);

// Ends the process at once with `status`, without running destructors: detached
// search threads may still be running.
[[noreturn]] void exit_process(int status);

// Number of logical processors the operating system reports for this process.
std::uint64_t logical_processor_count();

// The console seen by code that talks to the user. The launch configuration takes
// one so that its dialogue can be driven from tests.
class Console {
 public:
  virtual ~Console() = default;
  virtual void write_out(std::string_view text) = 0;
  virtual void write_err(std::string_view text) = 0;
  virtual bool flush_out() = 0;
  virtual std::optional<std::string> read_line() = 0;
  [[noreturn]] virtual void exit(int status) = 0;
  [[noreturn]] virtual void fatal(std::string_view message) = 0;
};

// The real console of the process.
Console& process_console();

}  // namespace tavren::platform
