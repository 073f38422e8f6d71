// A small HTTP/1.1 server for tests, on 127.0.0.1 at a port the system picks. It
// runs on its own thread, records every request it reads (with the connection it
// came on) and answers each one as the test's script says: any status, headers
// and body, late heads, bodies that stall half-way, connections closed without an
// answer, redirects. With a certificate it speaks TLS and records what the client
// offered by ALPN.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavren::test {

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target exactly as sent
  std::string version; // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::uint64_t connection_id = 0;  // 1, 2, ... in order of acceptance

  // The first value of a header (name compared without case), if present.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Content-Length (of the whole body) is added unless `headers` names one.
  bool add_content_length = true;
  // Waits before anything is written.
  std::chrono::milliseconds delay_before_head{0};
  // Writes the head and this many body bytes, then waits `stall` before the rest.
  std::optional<std::size_t> stall_after_bytes;
  std::chrono::milliseconds stall{0};
  // Closes the connection instead of answering.
  bool close_without_answer = false;
  // Closes the connection after answering (and says so in the head).
  bool close_after = false;

  static ScriptedReply text(int status, std::string body, std::string content_type = "text/plain");
  static ScriptedReply json(int status, std::string body);
  static ScriptedReply redirect(int status, std::string location);
};

using Script = std::function<ScriptedReply(const RecordedRequest&)>;

struct TlsIdentity {
  std::string certificate_chain_pem;
  std::string private_key_pem;
};

class ScriptedHttpServer {
 public:
  explicit ScriptedHttpServer(Script script, std::optional<TlsIdentity> tls = std::nullopt);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;

  std::vector<RecordedRequest> requests() const;
  // TCP connections accepted so far.
  std::uint64_t connections_accepted() const;
  // The ALPN protocol lists the TLS clients offered, one per handshake, in order.
  std::vector<std::vector<std::string>> alpn_offers() const;

  void set_script(Script script);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavren::test
