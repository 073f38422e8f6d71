/*
 * Spawns a child with posix_spawn, with its stdin, stdout and stderr on pipes, and two reader
 * threads append its output to strings guarded by mu_. cv_ is signalled on every chunk and
 * whenever a stream ends, so wait_for can block until a predicate holds or both streams are
 * closed. running, wait and kill reap the child through waitpid and store its status. finish then
 * waits briefly for the readers, decodes the status and copies the output.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tavren::test {
namespace {

// A value in changes sets that variable and nullopt removes it; environment entries without '='
// are dropped.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : changes) {
    if (value) env[key] = *value;
    else env.erase(key);
  }
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of every spawned child; the dup2 copies on
  // descriptors 0 to 2 do not carry the flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_mode == StdinMode::Closed) {
    // Closed mode gives the child /dev/null, so it reads EOF instead of finding descriptor 0
    // missing.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  // The child starts with default signal handling, whatever the test runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // The parent sets SIGPIPE to ignored below, and an ignored signal would stay ignored across exec
  // without this reset.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask means the child blocks no signal, whatever the spawning thread blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_store{path};
  argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_store = merged_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // posix_spawn returns its error number instead of setting errno.
  int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends at once; while it held a write end, a reader would never see
  // EOF.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  stdin_fd_ = in_pipe[1];
  // Writing to a child that has gone must not kill the test runner.
  signal(SIGPIPE, SIG_IGN);
  // Text mode writes all of the input and then closes it, so the child sees EOF.
  if (options.stdin_mode == StdinMode::Text) {
    write_stdin(options.stdin_text);
    close_stdin();
  } else if (options.stdin_mode == StdinMode::Closed) {
    close_stdin();
  }
  // Counts the stdout and stderr readers still open; wait_for and finish take 0 to mean all output
  // has arrived.
  open_streams_ = 2;
  if (options.close_stdout_early) {
    // With no reader, the child's writes to stdout fail with EPIPE, or end it through the default
    // SIGPIPE.
    close(out_pipe[0]);
    std::lock_guard lock(mu_);
    --open_streams_;
  } else {
    out_thread_ = std::thread([this, fd = out_pipe[0]] { reader(fd, &out_); });
  }
  err_thread_ = std::thread([this, fd = err_pipe[0]] { reader(fd, &err_); });
}

ChildProcess::~ChildProcess() {
  // The child is killed before the joins, because the readers only return at EOF, once the child
  // is gone.
  if (!reaped_) (void)kill();
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  close_stdin();
}

void ChildProcess::reader(int fd, std::string* sink) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read cut short by a signal is retried; end of file or an error ends the reader.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    sink->append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mu_);
  // The decrement under the lock, followed by the notify, lets any waiter see open_streams_ reach
  // 0.
  --open_streams_;
  cv_.notify_all();
}

void ChildProcess::write_stdin(const std::string& text) {
  if (stdin_fd_ < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  // Short writes are resumed where they stopped.
  while (left > 0) {
    ssize_t n = write(stdin_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child is gone or has closed its input
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  // -1 marks the input as closed, so later calls do nothing.
  stdin_fd_ = -1;
}

std::string ChildProcess::out() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers do not hold the lock.
  return out_;
}

std::string ChildProcess::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

bool ChildProcess::wait_for(const std::function<bool(const std::string&, const std::string&)>& pred,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Waiting also stops once both streams close, and pred is checked again, so output that ended
  // without a match gives false.
  return cv_.wait_for(lock, timeout, [&] { return pred(out_, err_) || open_streams_ == 0; }) &&
         pred(out_, err_);
}

bool ChildProcess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_for([&](const std::string& out, const std::string&) {
    return out.find(text) != std::string::npos;
  }, timeout);
}

bool ChildProcess::running() {
  if (reaped_) return false;
  int status = 0;
  // WNOHANG returns at once. The first reap stores the status, and later calls skip waitpid, since
  // a pid can be reaped only once.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    wait_status_ = status;
    return false;
  }
  return true;
}

ProcessResult ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    // Polls every 5 ms; at the deadline the child is killed and reaped with a blocking waitpid,
    // and timed_out is set.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      reaped_ = true;
      wait_status_ = status;
      return finish(status, true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return finish(wait_status_, false);
}

ProcessResult ChildProcess::kill() {
  // Only the first call signals the child; after an earlier reap no signal is sent, and the stored
  // status is returned.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    wait_status_ = status;
  }
  return finish(wait_status_, false);
}

ProcessResult ChildProcess::finish(int wait_status, bool timed_out) {
  // The pipes close when the child (and anything it left running) has gone.
  {
    std::unique_lock lock(mu_);
    // The wait is bounded to 5 s so that a leftover process holding a pipe cannot hang the test;
    // the output is then whatever has arrived.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return open_streams_ == 0; });
  }
  ProcessResult r;
  r.timed_out = timed_out;
  if (WIFEXITED(wait_status)) {
    r.exited = true;
    r.exit_status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    r.signal = WTERMSIG(wait_status);
  }
  std::lock_guard lock(mu_);
  r.out = out_;
  r.err = err_;
  return r;
}

ProcessResult run_process(const std::string& path, const ProcessOptions& options,
                          std::chrono::milliseconds timeout) {
  // The child is killed if it is still running, and its readers are joined when it goes out of
  // scope.
  ChildProcess child(path, options);
  return child.wait(timeout);
}

}  // namespace tavren::test
