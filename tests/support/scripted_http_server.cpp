/*
 * Runs a loopback HTTP/1.1 server on one background io_context thread. The constructor binds an
 * acceptor to a system-chosen port and starts an accept coroutine, which numbers each connection
 * and spawns a plain or TLS session for it. Each session loops over requests, records each one in
 * SharedState and asks the current script for a reply. It then writes that reply with the delays,
 * stalls and closes the reply asks for. SharedState's mutex guards everything the test thread
 * reads back or replaces, and the destructor stops the context and joins the thread before freeing
 * the acceptor and the context.
 */
#include "support/scripted_http_server.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavren::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Compares byte by byte without case; strings of different length never match, so "Host" equals
// "HOST" but not "Hosts".
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// Completion token that hands an operation's error code back as the first tuple element instead of
// throwing, so each failed read, write or wait below is checked by hand.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Scans in order of arrival and returns the first match, so of two X-A lines only the earlier
// value is seen; header_count reports such duplicates.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(headers, [&](const auto& h) { return iequals(h.first, name); }));
}

// The body gets no length here; head_text adds Content-Length when the reply is written.
ScriptedReply ScriptedReply::text(int status, std::string body, std::string content_type) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

ScriptedReply ScriptedReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

// Leaves the body empty, so with add_content_length still set the head carries Content-Length: 0.
ScriptedReply ScriptedReply::redirect(int status, std::string location) {
  ScriptedReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// What the connection coroutines share with the test thread.
struct SharedState {
  // Guards every member below; the sessions, accept_loop, select_alpn and the accessors each hold
  // it only briefly.
  mutable std::mutex mu;
  Script script;
  std::vector<RecordedRequest> requests;
  std::uint64_t connections = 0;
  std::vector<std::vector<std::string>> alpn_offers;
};

struct ScriptedHttpServer::Impl {
  // Every session coroutine holds its own copy of this pointer, while select_alpn gets the raw
  // pointer.
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>();
  std::optional<asio::ssl::context> tls;
  // Declared after ioc so the context exists when the acceptor is built in place; optional so the
  // destructor can drop it before the context.
  std::optional<tcp::acceptor> acceptor{std::in_place, *ioc};
  std::uint16_t port = 0;
  std::thread thread;
};

namespace {

// A Content-Length or Transfer-Encoding header in the reply suppresses the added length; otherwise
// a 5-byte body gets Content-Length: 5.
std::string head_text(const ScriptedReply& reply) {
  std::string reason(http::obsolete_reason(static_cast<http::status>(reply.status)));
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : reply.headers) {
    head += name + ": " + value + "\r\n";
    if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) has_length = true;
  }
  if (reply.add_content_length && !has_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (reply.close_after) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<SharedState> state, Stream& stream, std::uint64_t connection_id) {
  boost::beast::flat_buffer buffer;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // A parser reads one message, so each request needs a fresh one, while buffer lives across the
    // loop to keep bytes of a pipelined next request that were already read.
    http::request_parser<http::string_body> parser;
    // A body over 16 MiB makes the read fail, which ends the connection like any other read error
    // or the client closing.
    parser.body_limit(16 * 1024 * 1024);
    auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kNoThrow);
    if (read_error) co_return;
    const auto& message = parser.get();

    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = message.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = message.body();
    request.connection_id = connection_id;

    // The script is copied under the lock and called after the lock is released, so a script may
    // call requests() or set_script without deadlocking, and a replacement only affects requests
    // read later.
    Script script;
    {
      std::lock_guard lock(state->mu);
      state->requests.push_back(request);
      script = state->script;
    }
    // An empty script answers 404.
    ScriptedReply reply = script ? script(request) : ScriptedReply::text(404, "no script");

    if (reply.delay_before_head.count() > 0) {
      timer.expires_after(reply.delay_before_head);
      co_await timer.async_wait(kNoThrow);
    }
    // Checked after the delay, so a delayed close_without_answer holds the connection open for
    // delay_before_head first.
    if (reply.close_without_answer) co_return;

    std::string head = head_text(reply);
    // stall_after_bytes is clamped to the body: for a 10-byte body and 4, the first write is the
    // head plus 4 bytes and the 6 left follow after stall; for 20, the whole body goes first and
    // the stall still happens, with nothing after it.
    const std::size_t first_part = std::min(reply.stall_after_bytes.value_or(reply.body.size()), reply.body.size());
    std::string first = head + reply.body.substr(0, first_part);
    auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(first), kNoThrow);
    if (write_error) co_return;
    // Without stall_after_bytes first_part is the whole body, so this wait is skipped.
    if (first_part < reply.body.size() || reply.stall_after_bytes) {
      timer.expires_after(reply.stall);
      co_await timer.async_wait(kNoThrow);
      std::string rest = reply.body.substr(first_part);
      if (!rest.empty()) {
        auto [rest_error, rest_written] = co_await asio::async_write(stream, asio::buffer(rest), kNoThrow);
        if (rest_error) co_return;
      }
    }
    // Returning ends the session; plain_session then shuts the socket down.
    if (reply.close_after) co_return;
  }
}

asio::awaitable<void> plain_session(std::shared_ptr<SharedState> state, tcp::socket socket, std::uint64_t id) {
  co_await serve(state, socket, id);
  boost::system::error_code ec;
  // The error_code overload keeps a peer that already closed from raising an exception.
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> tls_session(std::shared_ptr<SharedState> state, asio::ssl::context& context,
                                  tcp::socket socket, std::uint64_t id) {
  asio::ssl::stream<tcp::socket> stream(std::move(socket), context);
  // A failed handshake drops the connection before any request is recorded.
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
  if (ec) co_return;
  co_await serve(state, stream, id);
}

// Keeps accepting until an accept reports an error; sessions are detached so a slow connection
// never holds up the next accept.
asio::awaitable<void> accept_loop(ScriptedHttpServer::Impl* impl) {
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor->async_accept(kNoThrow);
    if (ec) co_return;
    std::uint64_t id;
    {
      std::lock_guard lock(impl->state->mu);
      // Ids start at 1 and follow accept order under the lock, matching connections_accepted().
      id = ++impl->state->connections;
    }
    auto executor = impl->acceptor->get_executor();
    if (impl->tls) {
      // Both session kinds run on the acceptor's executor, the single io_context thread, so
      // session coroutines never run at the same time.
      asio::co_spawn(executor, tls_session(impl->state, *impl->tls, std::move(socket), id), asio::detached);
    } else {
      asio::co_spawn(executor, plain_session(impl->state, std::move(socket), id), asio::detached);
    }
  }
}

// Records the client's ALPN offer and picks http/1.1, the only protocol we speak.
int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void* arg) {
  // The offer is the TLS wire list of length-prefixed names; a length that runs past inlen stops
  // parsing and keeps the names read so far.
  auto* state = static_cast<SharedState*>(arg);
  std::vector<std::string> offered;
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    if (i + 1 + len > inlen) break;
    offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), len);
    i += 1 + len;
  }
  {
    std::lock_guard lock(state->mu);
    // The offer is recorded even when http/1.1 is missing from it.
    state->alpn_offers.push_back(offered);
  }
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == "http/1.1") {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  // Without http/1.1 in the offer the handshake goes on with no protocol selected.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Script script, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->state->script = std::move(script);
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->certificate_chain_pem));
    impl_->tls->use_private_key(asio::buffer(tls->private_key_pem), asio::ssl::context::pem);
    // The callback gets the raw SharedState pointer, which stays valid while Impl holds state.
    SSL_CTX_set_alpn_select_cb(impl_->tls->native_handle(), &select_alpn, impl_->state.get());
  }
  // Port 0 lets the system choose; local_endpoint below reads the chosen port back for base_url.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor->open(endpoint.protocol());
  impl_->acceptor->set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor->bind(endpoint);
  impl_->acceptor->listen();
  impl_->port = impl_->acceptor->local_endpoint().port();
  // Spawned before the thread starts so run() has work and does not return at once; the thread's
  // raw context pointer stays valid until the destructor resets it after join.
  asio::co_spawn(*impl_->ioc, accept_loop(impl_.get()), asio::detached);
  impl_->thread = std::thread([ioc = impl_->ioc.get()] { ioc->run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // run() would not return while the accept loop waits, so the context is stopped before the join.
  impl_->ioc->stop();
  impl_->thread.join();
  // The I/O objects go before their context; the context takes the connection
  // coroutines (and their sockets) with it.
  impl_->acceptor.reset();
  impl_->ioc.reset();
}

std::uint16_t ScriptedHttpServer::port() const { return impl_->port; }

// The scheme follows whether a TLS identity was given.
std::string ScriptedHttpServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Returns a copy taken under the lock, a snapshot that later requests don't change.
std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->requests;
}

std::uint64_t ScriptedHttpServer::connections_accepted() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->connections;
}

std::vector<std::vector<std::string>> ScriptedHttpServer::alpn_offers() const {
  std::lock_guard lock(impl_->state->mu);
  return impl_->state->alpn_offers;
}

// Takes effect for requests read after this; a reply already being computed uses the copy its
// session took.
void ScriptedHttpServer::set_script(Script script) {
  std::lock_guard lock(impl_->state->mu);
  impl_->state->script = std::move(script);
}

}  // namespace tavren::test
