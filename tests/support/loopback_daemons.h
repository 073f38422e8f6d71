// Outside servers that tests start on a loopback port of their own: tinyproxy as
// a forward proxy and nghttpd as an HTTP/2-only TLS server. Both run as child
// processes in the foreground and end with the object.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/process_runner.h"

namespace tavren::test {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t unused_loopback_port();

// Whether something accepts TCP connections on 127.0.0.1:port within `timeout`.
bool wait_for_listener(std::uint16_t port, std::chrono::milliseconds timeout);

class TinyProxy {
 public:
  TinyProxy();  // throws when it cannot be started
  ~TinyProxy();
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What it logged so far (one line per connection and request).
  std::string log() const;
  // Whether its log shows `text` within `timeout` (the log arrives through a pipe).
  bool logged(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::string directory_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

class Nghttpd {
 public:
  // Serves the files under `document_root` over TLS with HTTP/2 only.
  Nghttpd(const std::string& document_root, const std::string& cert_path, const std::string& key_path);
  ~Nghttpd();
  std::uint16_t port() const { return port_; }
  std::string log() const;

 private:
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace tavren::test
