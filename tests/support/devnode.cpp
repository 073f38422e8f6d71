/*
 * Runs the development node as a child process, reads its URL from the first output line and its
 * timed event lines from all output so far, and makes single HTTP requests to it over a raw
 * socket. The constructor must finish before any other method, because each of them reads child_
 * or port_.
 */
#include "support/devnode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>

namespace tavren::test {

using namespace std::chrono_literals;

Devnode::Devnode(const std::string& path, std::vector<std::string> args) {
  // With port 0 the OS picks a free port, so the node has to report it.
  args.insert(args.begin(), {"--port", "0"});
  child_ = std::make_unique<ChildProcess>(path, ProcessOptions{.args = args});
  // This is EXPECT, not ASSERT, so construction goes on after a timeout and the test records the
  // node's stderr.
  EXPECT_TRUE(child_->wait_for_out("\n", 10s)) << child_->err();
  const std::string first = child_->out().substr(0, child_->out().find('\n'));
  url_ = first.substr(first.find("http://"));
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

std::vector<DevnodeEvent> Devnode::events() const {
  // regex_match must cover the whole line, so "[devnode +120 ms] work sent" gives {120, "work
  // sent"}; other lines are skipped. Each call parses the whole output again.
  static const std::regex line(R"(\[devnode \+(\d+) ms\] (.*))");
  std::vector<DevnodeEvent> out;
  std::istringstream in(child_->out());
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back({std::stol(m[1]), m[2]});
  }
  return out;
}

std::vector<long> Devnode::work_times() const {
  std::vector<long> out;
  for (const auto& e : events()) {
    if (e.text.starts_with("work")) out.push_back(e.ms);
  }
  return out;
}

std::string Devnode::get_work(const std::string& address) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port_));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return "";
  }
  // Connection: close makes the node close the socket after its answer, which ends the read loop
  // at EOF.
  const std::string request = "GET /v1/mining/work?address=" + address +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  close(fd);
  const auto body = response.find("\r\n\r\n");
  // Everything after the first blank line is the body; a failed connect or a response with no
  // header end gives "".
  return body == std::string::npos ? "" : response.substr(body + 4);
}

}  // namespace tavren::test
