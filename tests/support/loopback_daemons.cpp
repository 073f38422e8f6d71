/*
 * Finds free loopback ports, waits for servers to accept connections, and starts tinyproxy and
 * nghttpd as children on such a port. Startup goes through start_on_free_port, which tries a new
 * port whenever a start does not listen. TinyProxy also writes its configuration into a temporary
 * directory of its own, which its destructor removes after killing the proxy.
 */
#include "support/loopback_daemons.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tavren::test {

namespace asio = boost::asio;
using asio::ip::tcp;
namespace fs = std::filesystem;

std::uint16_t unused_loopback_port() {
  asio::io_context context;
  // Binding to port 0 lets the OS choose. The acceptor closes on return, so another process may
  // take the port before the child binds it.
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Tries a connect every 20 ms with a fresh socket until one succeeds or the deadline passes.
bool wait_for_listener(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  asio::io_context context;
  while (std::chrono::steady_clock::now() < deadline) {
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// Starts `make(port)` on a fresh port until one run listens (the port may have
// been taken between our look and its bind).
template <class Make>
std::unique_ptr<ChildProcess> start_on_free_port(std::uint16_t& port, const Make& make, const char* what) {
  // Up to five ports are tried, each waiting up to 5 s for a listener.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = unused_loopback_port();
    auto child = make(port);
    // running() is checked too, because the listener found may be another process that already
    // held the port while the child quit.
    if (wait_for_listener(port, std::chrono::seconds(5)) && child->running()) return child;
    // kill also reaps the failed child before the next attempt.
    child->kill();
  }
  throw std::runtime_error(std::string("could not start ") + what);
}

}  // namespace

TinyProxy::TinyProxy() {
  std::string pattern = (fs::temp_directory_path() / "tavren-proxy-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why it gets the string's buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  child_ = start_on_free_port(port_, [&](std::uint16_t port) {
    // The configuration is written again on each attempt, so it always names the port being tried.
    auto config = fs::path(directory_) / "tinyproxy.conf";
    std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
                          << "MaxClients 20\nLogLevel Info\n";
    return std::make_unique<ChildProcess>("/usr/bin/tinyproxy",
                                          ProcessOptions{.args = {"-d", "-c", config.string()}});
  }, "tinyproxy");
}

TinyProxy::~TinyProxy() {
  if (child_) child_->kill();
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(directory_, ec);
}

// stdout comes first, then stderr, so lines from the two streams are not interleaved by time.
std::string TinyProxy::log() const { return child_->out() + child_->err(); }

bool TinyProxy::logged(const std::string& text, std::chrono::milliseconds timeout) const {
  return child_->wait_for(
      [&](const std::string& out, const std::string& err) {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
      },
      timeout);
}

Nghttpd::Nghttpd(const std::string& document_root, const std::string& cert_path, const std::string& key_path) {
  child_ = start_on_free_port(port_, [&](std::uint16_t port) {
    // The port, key and certificate are positional and must come after the options, in that order.
    return std::make_unique<ChildProcess>(
        "/usr/sbin/nghttpd",
        ProcessOptions{.args = {"-a", "127.0.0.1", "-v", "-d", document_root, std::to_string(port),
                                key_path, cert_path}});
  }, "nghttpd");
}

Nghttpd::~Nghttpd() {
  if (child_) child_->kill();
}

std::string Nghttpd::log() const { return child_->out() + child_->err(); }

}  // namespace tavren::test
