// The development node (tavren-devnode) as a child process on a free port, with
// its event lines read back, ended with the object.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process_runner.h"

namespace tavren::test {

struct DevnodeEvent {
  long ms;
  std::string text;
};

class Devnode {
 public:
  // `path` is the tavren-devnode executable; `args` come after "--port 0".
  Devnode(const std::string& path, std::vector<std::string> args);

  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // The node's "[devnode +<ms> ms] ..." lines so far.
  std::vector<DevnodeEvent> events() const;
  // Times of the work requests that the node answered or faulted.
  std::vector<long> work_times() const;

  // A work request of our own, for the job's fields; the body of the answer.
  std::string get_work(const std::string& address) const;

  std::string out() const { return child_->out(); }
  // The node may print an event just after it has answered the miner.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
    return child_->wait_for_out(text, timeout);
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string url_;
  int port_ = 0;
};

}  // namespace tavren::test
