#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console.h"

namespace tavren::platform {
namespace {

// Loops over partial writes; retries on EINTR. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

[[noreturn]] void write_failed(const char* stream, int err) {
  std::string line = "fatal: failed printing to ";
  line += stream;
  line += ": ";
  line += std::strerror(err);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
  ::_exit(kFatalExitStatus);
}

}  // namespace

void prepare_console() {
  // A reader that went away must give EPIPE on our next write, which is then
  // reported as a failed write to that stream.
  ::signal(SIGPIPE, SIG_IGN);
}

void write_out(std::string_view text) {
  if (int err = write_all(STDOUT_FILENO, text)) write_failed("stdout", err);
}

void write_err(std::string_view text) {
  if (int err = write_all(STDERR_FILENO, text)) write_failed("stderr", err);
}

void write_err_ignoring_failure(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

bool flush_out() { return true; }

std::optional<std::string> read_line() {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) {
      // End of input: a last line without a line feed still counts as a line.
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(c);
  }
}

[[noreturn]] void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
  ::_exit(kFatalExitStatus);
}

[[noreturn]] void exit_process(int status) { ::_exit(status); }

std::uint64_t logical_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

}  // namespace tavren::platform
