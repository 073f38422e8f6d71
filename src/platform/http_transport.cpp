#include "platform/http_transport.h"

#include <curl/curl.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/socket_handles.h"

namespace tavren::platform {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::any_io_executor>;
using Socket = asio::generic::stream_protocol::socket;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One line, whatever curl put into its buffer.
std::string one_line(std::string_view text) {
  std::string out(trim(text));
  std::ranges::replace(out, '\n', ' ');
  std::ranges::replace(out, '\r', ' ');
  return out;
}

// curl_global_init is not safe to race with other curl calls; do it once.
std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_FAILED_INIT;

// One socket that curl asked us to watch.
struct SocketWatch {
  SocketWatch(const Strand& strand, curl_socket_t curl_fd) : socket(strand), fd(curl_fd) {}
  Socket socket;
  curl_socket_t fd;    // curl's number for it
  int wanted = 0;      // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
  // We opened it for curl (and close it when curl says so). When false, the socket
  // is curl's own and `socket` holds a duplicate that we close on removal.
  bool owned = false;
  bool gone = false;   // closed or no longer watched: late wake-ups are ignored
};

// Where the response head stands. curl shows us every head it reads, redirects
// and interim answers included; only the final one counts as "a response".
struct HeadState {
  bool in_head = false;
  bool location = false;
  int status = 0;
  std::optional<std::string> content_type;
  bool final_complete = false;
  bool stopped_at_head = false;  // we ended the exchange at the head on purpose
};

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  HttpResult result;
  HeadState head;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  // Held by pointer: Boost 1.81's any_completion_handler wraps itself again when
  // moved, so it is made once and never moved.
  std::unique_ptr<asio::any_completion_handler<void(HttpResult)>> handler;
  asio::any_io_executor handler_work;  // the awaiting side's executor, kept busy

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

int parse_status(std::string_view status_line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  auto rest = status_line.substr(space + 1);
  int status = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), status);
  if (ec != std::errc() || ptr != rest.data() + std::min<std::size_t>(rest.size(), 3)) return 0;
  return status;
}

}  // namespace

struct HttpTransport::Impl : std::enable_shared_from_this<HttpTransport::Impl> {
  Impl(asio::any_io_executor runtime, HttpTransportSettings s)
      : strand(asio::make_strand(runtime)), timer(strand), settings(std::move(s)) {}

  ~Impl();

  bool init(std::string& error);
  void start(std::unique_ptr<Transfer> transfer);
  bool configure(Transfer& t);
  void finish(CURL* easy, CURLcode code);
  void drain_messages();
  void arm(const std::shared_ptr<SocketWatch>& watch);
  void on_ready(const std::shared_ptr<SocketWatch>& watch, int direction, boost::system::error_code ec);
  void on_timer();
  void close_watch(SocketWatch& watch);

  // curl callbacks (all run on the strand, inside curl calls)
  static int socket_cb(CURL*, curl_socket_t fd, int what, void* self, void*);
  static int timer_cb(CURLM*, long timeout_ms, void* self);
  static curl_socket_t open_socket_cb(void* self, curlsocktype, curl_sockaddr* address);
  static int close_socket_cb(void* self, curl_socket_t fd);
  static std::size_t header_cb(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* transfer);

  Strand strand;
  asio::steady_timer timer;
  HttpTransportSettings settings;
  CURLM* multi = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
};

bool HttpTransport::Impl::init(std::string& error) {
  multi = curl_multi_init();
  if (!multi) {
    error = "the HTTP library could not create its transfer set";
    return false;
  }
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socket_cb);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timer_cb);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  return true;
}

HttpTransport::Impl::~Impl() {
  // Requests still running end here; their callers learn it as a failure.
  for (auto& [easy, transfer] : transfers) {
    curl_multi_remove_handle(multi, easy);
    transfer->result = HttpResult{};
    transfer->result.curl_code = CURLE_ABORTED_BY_CALLBACK;
    transfer->result.error_description = "the HTTP client was shut down";
    auto work = std::move(transfer->handler_work);
    asio::post(work, [h = std::move(transfer->handler), r = std::move(transfer->result)]() mutable {
      std::move(*h)(std::move(r));
    });
  }
  transfers.clear();
  // Closes the pooled connections through close_socket_cb, so `sockets` must still exist.
  if (multi) curl_multi_cleanup(multi);
  for (auto& [fd, watch] : sockets) close_watch(*watch);
  sockets.clear();
}

void HttpTransport::Impl::close_watch(SocketWatch& watch) {
  watch.gone = true;
  boost::system::error_code ec;
  watch.socket.close(ec);
}

int HttpTransport::Impl::timer_cb(CURLM*, long timeout_ms, void* self_ptr) {
  auto* self = static_cast<Impl*>(self_ptr);
  if (timeout_ms < 0) {
    self->timer.cancel();
    return 0;
  }
  // Never call back into curl from here: the wake-up goes through the strand.
  self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
  self->timer.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
    if (ec) return;  // replaced or cancelled
    if (auto me = weak.lock()) me->on_timer();
  });
  return 0;
}

void HttpTransport::Impl::on_timer() {
  int running = 0;
  curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
  drain_messages();
}

curl_socket_t HttpTransport::Impl::open_socket_cb(void* self_ptr, curlsocktype, curl_sockaddr* address) {
  auto* self = static_cast<Impl*>(self_ptr);
  auto fd = open_stream_socket(address->family, address->socktype, address->protocol);
  if (!fd) return CURL_SOCKET_BAD;
  auto watch = std::make_shared<SocketWatch>(self->strand, *fd);
  boost::system::error_code ec;
  watch->socket.assign(asio::generic::stream_protocol(address->family, address->protocol), *fd, ec);
  if (ec) {
    close_socket(*fd);
    return CURL_SOCKET_BAD;
  }
  watch->owned = true;
  auto& slot = self->sockets[*fd];
  // A watch left under this number belonged to a socket curl has closed already.
  if (slot) self->close_watch(*slot);
  slot = std::move(watch);
  return *fd;
}

int HttpTransport::Impl::close_socket_cb(void* self_ptr, curl_socket_t fd) {
  auto* self = static_cast<Impl*>(self_ptr);
  auto it = self->sockets.find(fd);
  if (it != self->sockets.end() && it->second->owned) {
    auto watch = std::move(it->second);
    self->sockets.erase(it);
    boost::system::error_code ec;
    watch->gone = true;
    // Let go of the descriptor before it is closed, so the reactor never watches a
    // number that the system hands out again.
    watch->socket.cancel(ec);
    watch->socket.close(ec);
    return 0;
  }
  return close_socket(fd);
}

int HttpTransport::Impl::socket_cb(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
  auto* self = static_cast<Impl*>(self_ptr);
  auto it = self->sockets.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == self->sockets.end()) return 0;
    auto& watch = it->second;
    watch->wanted = 0;
    if (watch->owned) {
      boost::system::error_code ec;
      watch->socket.cancel(ec);
    } else {
      self->close_watch(*watch);
      self->sockets.erase(it);
    }
    return 0;
  }
  if (it == self->sockets.end()) {
    // A socket curl made on its own (the resolver's wake-up pair: a local socket
    // pair on POSIX, a loopback TCP pair on Windows): we watch a duplicate, so curl
    // may close its number whenever it likes.
    auto dup = duplicate_socket(fd);
    if (!dup) return -1;
    auto family = socket_family(*dup);
    if (!family) {
      close_socket(*dup);
      return -1;
    }
    auto watch = std::make_shared<SocketWatch>(self->strand, fd);
    boost::system::error_code ec;
    watch->socket.assign(asio::generic::stream_protocol(*family, 0), *dup, ec);
    if (ec) {
      close_socket(*dup);
      return -1;
    }
    it = self->sockets.emplace(fd, std::move(watch)).first;
  }
  it->second->wanted = what;
  self->arm(it->second);
  return 0;
}

void HttpTransport::Impl::arm(const std::shared_ptr<SocketWatch>& watch) {
  if (watch->gone) return;
  auto weak = weak_from_this();
  if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->socket.async_wait(Socket::wait_read, [weak, watch](boost::system::error_code ec) {
      watch->reading = false;
      if (auto me = weak.lock()) me->on_ready(watch, CURL_CSELECT_IN, ec);
    });
  }
  if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    watch->socket.async_wait(Socket::wait_write, [weak, watch](boost::system::error_code ec) {
      watch->writing = false;
      if (auto me = weak.lock()) me->on_ready(watch, CURL_CSELECT_OUT, ec);
    });
  }
}

void HttpTransport::Impl::on_ready(const std::shared_ptr<SocketWatch>& watch, int direction,
                                   boost::system::error_code ec) {
  if (watch->gone) return;
  const int wanted_bit = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  if (ec == asio::error::operation_aborted) {
    // Cancelled by a removal; curl may have asked for the socket again since.
    arm(watch);
    return;
  }
  if (!(watch->wanted & wanted_bit)) return;
  int running = 0;
  curl_multi_socket_action(multi, watch->fd, ec ? CURL_CSELECT_ERR : direction, &running);
  drain_messages();
  arm(watch);
}

std::size_t HttpTransport::Impl::header_cb(char* data, std::size_t size, std::size_t count, void* ptr) {
  auto* t = static_cast<Transfer*>(ptr);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t->head = HeadState{};
    t->head.in_head = true;
    t->head.status = parse_status(trim(line));
    return length;
  }
  if (!t->head.in_head) return length;  // trailers
  if (trim(line).empty()) {
    t->head.in_head = false;
    const int status = t->head.status;
    const bool interim = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && t->head.location;
    if (!interim && !followed) {
      t->head.final_complete = true;
      if (!t->request.read_body_on_error_status && (status < 200 || status > 299)) {
        t->head.stopped_at_head = true;
        return 0;  // ends the exchange; the body is not wanted
      }
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  auto name = line.substr(0, colon);
  auto value = trim(line.substr(colon + 1));
  if (iequals(name, "location")) t->head.location = true;
  if (iequals(name, "content-type") && !t->head.content_type) t->head.content_type = std::string(value);
  return length;
}

std::size_t HttpTransport::Impl::write_cb(char* data, std::size_t size, std::size_t count, void* ptr) {
  auto* t = static_cast<Transfer*>(ptr);
  t->result.body.append(data, size * count);
  return size * count;
}

bool HttpTransport::Impl::configure(Transfer& t) {
  CURL* e = t.easy;
  const auto& r = t.request;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };

  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, t.error_buffer.data());
  // The URL went through our own parser; curl must not re-normalise it.
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, settings.max_redirects);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_connection_limit.count()));
  // HTTP/1.1 for plain http; over TLS, ALPN offers h2 then http/1.1.
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);

  // Only our roots: no bundle file, no directory, for the node and any proxy alike.
  curl_blob roots{};
  roots.data = const_cast<char*>(settings.trusted_roots_pem.data());
  roots.len = settings.trusted_roots_pem.size();
  roots.flags = CURL_BLOB_NOCOPY;  // the settings outlive every transfer
  // A TLS backend without CA directories (Schannel) refuses the CAPATH options
  // outright: then there is no directory to switch off.
  auto clear_ca_path = [&](CURLoption option) {
    const CURLcode rc = curl_easy_setopt(e, option, static_cast<char*>(nullptr));
    ok = ok && (rc == CURLE_OK || rc == CURLE_NOT_BUILT_IN);
  };
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  clear_ca_path(CURLOPT_CAPATH);
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
  clear_ca_path(CURLOPT_PROXY_CAPATH);
  set(CURLOPT_PROXY_CAINFO_BLOB, &roots);

  // The proxy is decided by the caller. An empty text stops curl from reading the
  // environment on its own; an empty exclusion list keeps its NO_PROXY reading out.
  set(CURLOPT_PROXY, r.proxy ? r.proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (r.username) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, r.username->c_str());
    set(CURLOPT_PASSWORD, r.password ? r.password->c_str() : "");
  }

  // curl sends no User-Agent and no Accept-Encoding unless told to. "Expect:" keeps
  // it from holding a POST body back for a 100-continue.
  t.header_list = curl_slist_append(t.header_list, "Accept: */*");
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  for (const auto& h : r.headers) t.header_list = curl_slist_append(t.header_list, h.c_str());
  if (!t.header_list) return false;
  set(CURLOPT_HTTPHEADER, t.header_list);

  set(CURLOPT_FRESH_CONNECT, r.fresh_connection ? 1L : 0L);
  if (r.method == HttpRequest::Method::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }

  set(CURLOPT_HEADERFUNCTION, &Impl::header_cb);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &Impl::write_cb);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket_cb);
  set(CURLOPT_OPENSOCKETDATA, this);
  set(CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket_cb);
  set(CURLOPT_CLOSESOCKETDATA, this);
  return ok;
}

void HttpTransport::Impl::start(std::unique_ptr<Transfer> t) {
  t->easy = curl_easy_init();
  CURLMcode added = CURLM_OK;
  if (!t->easy || !configure(*t) || (added = curl_multi_add_handle(multi, t->easy)) != CURLM_OK) {
    t->result.curl_code = CURLE_FAILED_INIT;
    t->result.error_description = "the HTTP library could not prepare the request";
    auto work = std::move(t->handler_work);
    asio::post(work, [h = std::move(t->handler), r = std::move(t->result)]() mutable {
      std::move(*h)(std::move(r));
    });
    return;
  }
  CURL* easy = t->easy;
  transfers.emplace(easy, std::move(t));
}

void HttpTransport::Impl::drain_messages() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    finish(msg->easy_handle, msg->data.result);
  }
}

void HttpTransport::Impl::finish(CURL* easy, CURLcode code) {
  auto node = transfers.extract(easy);
  if (node.empty()) return;
  std::unique_ptr<Transfer> owned = std::move(node.mapped());
  auto& result = owned->result;

  long connects = 0;
  curl_easy_getinfo(owned->easy, CURLINFO_NUM_CONNECTS, &connects);
  result.new_connections = connects;
  long version = 0;
  curl_easy_getinfo(owned->easy, CURLINFO_HTTP_VERSION, &version);
  result.http_version = version == CURL_HTTP_VERSION_2_0 ? 20
                        : version == CURL_HTTP_VERSION_1_1 ? 11
                        : version == CURL_HTTP_VERSION_1_0 ? 10
                                                           : 0;

  if (code == CURLE_OK) {
    result.got_response = true;
    result.body_complete = true;
  } else {
    result.curl_code = static_cast<int>(code);
    result.timed_out = code == CURLE_OPERATION_TIMEDOUT;
    result.too_many_redirects = code == CURLE_TOO_MANY_REDIRECTS;
    // A failure after the final head leaves a response whose body is unreadable.
    result.got_response = owned->head.final_complete && !result.too_many_redirects;
    result.body_complete = false;
    if (result.timed_out) {
      result.error_description = "operation timed out";
    } else if (result.too_many_redirects) {
      result.error_description = "too many redirects";
    } else if (owned->error_buffer[0] != '\0') {
      result.error_description = one_line(owned->error_buffer.data());
    } else {
      result.error_description = one_line(curl_easy_strerror(code));
    }
  }
  if (result.got_response) {
    result.status = owned->head.status;
    result.content_type = owned->head.content_type;
  } else {
    result.body.clear();
  }

  curl_multi_remove_handle(multi, owned->easy);
  auto work = std::move(owned->handler_work);
  asio::post(work, [h = std::move(owned->handler), r = std::move(result)]() mutable {
    std::move(*h)(std::move(r));
  });
  // `owned` (easy handle, header list) goes away here, after curl let go of it.
}

std::expected<std::shared_ptr<HttpTransport>, std::string> HttpTransport::create(
    asio::any_io_executor runtime, HttpTransportSettings settings) {
  std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init != CURLE_OK) {
    return std::unexpected(std::string("the HTTP library failed to start: ") +
                           curl_easy_strerror(g_curl_init));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    return std::unexpected(std::string("the HTTP library was built without TLS support"));
  }
  if (!(info->features & CURL_VERSION_HTTP2)) {
    return std::unexpected(std::string("the HTTP library was built without HTTP/2 support"));
  }
  if (settings.trusted_roots_pem.empty()) {
    return std::unexpected(std::string("no trusted root certificates were built in"));
  }
  auto impl = std::make_shared<Impl>(std::move(runtime), std::move(settings));
  std::string error;
  if (!impl->init(error)) return std::unexpected(error);
  return std::shared_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

HttpTransport::HttpTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpTransport::~HttpTransport() = default;

asio::awaitable<HttpResult> HttpTransport::perform(HttpRequest request) {
  auto initiation = [impl = impl_](auto handler, HttpRequest req) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(req);
    asio::any_io_executor awaiting = asio::get_associated_executor(handler, impl->strand);
    // Keeps the awaiting side's context from running out of work meanwhile.
    transfer->handler_work = asio::prefer(awaiting, asio::execution::outstanding_work.tracked);
    transfer->handler = std::make_unique<asio::any_completion_handler<void(HttpResult)>>(std::move(handler));
    asio::post(impl->strand, [impl, transfer = std::move(transfer)]() mutable {
      impl->start(std::move(transfer));
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      std::move(initiation), asio::use_awaitable, std::move(request));
}

}  // namespace tavren::platform
