// Runs a built executable as a child process for end-to-end tests: arguments,
// standard input (closed, given text, or held open), captured standard output and
// standard error, the exit status, a time bound and a kill.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavren::test {

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_status = -1;   // valid when exited
  int signal = 0;         // the signal that ended it, if any
  bool exited = false;    // ended by exit()
  bool timed_out = false; // killed by the runner after its time bound
};

enum class StdinMode {
  Closed,  // end of input from the start
  Text,    // the given text, then end of input
  Open,    // a pipe that stays open until the test writes or closes it
};

struct ProcessOptions {
  std::vector<std::string> args;  // without the program name
  StdinMode stdin_mode = StdinMode::Closed;
  std::string stdin_text;
  // Added to (or replacing) the parent's environment; an empty optional removes.
  std::map<std::string, std::optional<std::string>> env;
  // Close the read end of standard output at once: the child writes into a broken pipe.
  bool close_stdout_early = false;
};

// A running child. Output is collected by background threads.
class ChildProcess {
 public:
  ChildProcess(const std::string& path, const ProcessOptions& options);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void write_stdin(const std::string& text);
  void close_stdin();

  std::string out() const;
  std::string err() const;

  // Waits until `pred(out, err)` holds or the time runs out; returns whether it held.
  bool wait_for(const std::function<bool(const std::string&, const std::string&)>& pred,
                std::chrono::milliseconds timeout) const;
  // Waits until standard output holds `text` (or the time runs out).
  bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const;

  // Waits for the child to end; kills it (SIGKILL) after the timeout.
  ProcessResult wait(std::chrono::milliseconds timeout);
  // Ends the child now and collects what it printed.
  ProcessResult kill();
  // True while the child has not ended.
  bool running();

 private:
  void reader(int fd, std::string* sink);
  ProcessResult finish(int wait_status, bool timed_out);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
  int wait_status_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string out_, err_;
  int open_streams_ = 0;
  std::thread out_thread_, err_thread_;
};

// Runs to completion with a time bound.
ProcessResult run_process(const std::string& path, const ProcessOptions& options,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tavren::test
