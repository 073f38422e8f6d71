// The HTTP layer under the node client: one libcurl multi handle driven by the
// run time. curl's sockets and its timer are watched by Asio on a strand of the
// run time's executor, so every curl call happens on that strand and no thread
// ever blocks on a transfer. Callers co_await `perform` from any executor and
// resume on their own.
//
// This layer knows nothing about URLs beyond handing curl an already-serialized
// ASCII href; credentials and the proxy are decided by the caller.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavren::platform {

struct HttpTransportSettings {
  // Limit on one whole exchange: name resolution, connect, TLS handshake, sending,
  // waiting for the head and reading the body. There is no separate connect limit.
  std::chrono::milliseconds request_timeout{3000};
  // A pooled connection idle for longer than this is closed instead of reused.
  std::chrono::seconds idle_connection_limit{90};
  // Redirects followed before the exchange fails.
  long max_redirects = 10;
  // The trusted roots (PEM). Nothing else is trusted: the system store is never read.
  std::string trusted_roots_pem;
};

struct HttpRequest {
  // Absolute http or https URL, ASCII, without credentials or fragment. Sent as is:
  // curl's own path normalisation is off.
  std::string url;
  enum class Method { Get, Post } method = Method::Get;
  // Extra header lines ("Name: value"). Accept "*/*" is always sent.
  std::vector<std::string> headers;
  // The POST body, sent with its Content-Length.
  std::string body;
  // Basic authorization, already percent-decoded. Sent when present.
  std::optional<std::string> username;
  std::optional<std::string> password;
  // Proxy URL for this request; none means a direct connection. The environment is
  // never consulted here: the caller resolves the proxy.
  std::optional<std::string> proxy;
  // When false, a final status outside 200..299 ends the exchange at its head and
  // the body is not read (nor waited for).
  bool read_body_on_error_status = true;
  // Open a new connection instead of taking one from the pool. libcurl silently
  // sends a request again when a reused connection dies before any answer; for a
  // request that must go out exactly once that resend is a second submission.
  bool fresh_connection = false;
};

struct HttpResult {
  // libcurl's code when the exchange did not run to its end; none when it did.
  std::optional<int> curl_code;
  // A final response head arrived: `status` and `content_type` are valid. When
  // false, nothing usable came back (connect, TLS, send or head failure, timeout
  // before the head, redirect limit).
  bool got_response = false;
  int status = 0;
  std::optional<std::string> content_type;  // the first Content-Type of the final head
  std::string body;
  bool body_complete = false;  // the whole body arrived (in time)
  bool timed_out = false;
  bool too_many_redirects = false;
  // Plain words for a failure ("operation timed out", "too many redirects", curl's
  // own message otherwise); empty when curl_code is none.
  std::string error_description;
  // TCP connections this exchange opened (0 when it reused a pooled one).
  long new_connections = 0;
  // Protocol version of the final response: 11 for HTTP/1.1, 20 for HTTP/2, 0 unknown.
  int http_version = 0;
};

class HttpTransport {
 public:
  // `runtime` carries the curl work (a strand of it). Fails when libcurl cannot be
  // set up or lacks what we need (TLS, HTTP/2); the text is one line.
  static std::expected<std::shared_ptr<HttpTransport>, std::string> create(
      boost::asio::any_io_executor runtime, HttpTransportSettings settings);

  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Runs one exchange. Never throws for network trouble: every ending is a result.
  // The transport must outlive the exchanges it runs.
  boost::asio::awaitable<HttpResult> perform(HttpRequest request);

  struct Impl;

 private:
  explicit HttpTransport(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavren::platform
