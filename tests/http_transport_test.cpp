// The curl-on-Asio transport against real servers on 127.0.0.1: what goes on the
// wire, how each way of ending is reported, connection reuse and idle close,
// redirects, TLS trust, ALPN, and that curl never picks a proxy on its own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/http_transport.h"
#include "platform/root_certs.h"
#include "support/async_run.h"
#include "support/loopback_daemons.h"
#include "support/scoped_env.h"
#include "support/scripted_http_server.h"
#include "support/test_pki.h"

namespace tavren::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpTransport;
using platform::HttpTransportSettings;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TransportTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpTransport> make(HttpTransportSettings settings = {}) {
    if (settings.trusted_roots_pem.empty()) settings.trusted_roots_pem = std::string(platform::mozilla_root_pem());
    auto transport = HttpTransport::create(runtime_.get_executor(), std::move(settings));
    EXPECT_TRUE(transport.has_value()) << transport.error();
    return transport ? *transport : nullptr;
  }

  HttpResult get(HttpTransport& transport, std::string url, bool read_error_body = true) {
    HttpRequest request;
    request.url = std::move(url);
    request.read_body_on_error_status = read_error_body;
    return run_to_end(transport.perform(std::move(request)));
  }

  void TearDown() override {
    runtime_.stop();
    runtime_.join();
  }

  ScopedEnv clean_env_{no_proxy_variables()};
  asio::thread_pool runtime_{2};
};

TEST_F(TransportTest, GetSendsOnlyTheHeadersWeChoseAndThePathAsGiven) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{\"a\":1}"); });
  auto transport = make();
  auto result = get(*transport, server.base_url() + "//v1/mining/work?address=TVRN_a%20b");
  ASSERT_FALSE(result.curl_code) << result.error_description;
  EXPECT_TRUE(result.got_response);
  EXPECT_TRUE(result.body_complete);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "{\"a\":1}");
  EXPECT_EQ(result.content_type, "application/json");
  EXPECT_EQ(result.http_version, 11);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "//v1/mining/work?address=TVRN_a%20b");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header_count("Accept"), 1u);
  EXPECT_FALSE(r.header("User-Agent"));
  EXPECT_FALSE(r.header("Accept-Encoding"));
  EXPECT_FALSE(r.header("Authorization"));
  EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(r.body.empty());
}

TEST_F(TransportTest, PostCarriesBodyTypeAndLength) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  auto transport = make();
  HttpRequest request;
  request.url = server.base_url() + "/v1/mining/submit";
  request.method = HttpRequest::Method::Post;
  request.headers = {"Content-Type: application/json"};
  request.body = std::string(3000, 'x');  // big enough that curl would otherwise ask for 100-continue
  auto result = run_to_end(transport->perform(request));
  ASSERT_FALSE(result.curl_code) << result.error_description;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header_count("Content-Type"), 1u);
  EXPECT_EQ(requests[0].header("Content-Length"), "3000");
  EXPECT_FALSE(requests[0].header("Expect"));
  EXPECT_EQ(requests[0].body, request.body);
}

TEST_F(TransportTest, BasicAuthorizationFromGivenCredentials) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  auto transport = make();
  HttpRequest request;
  request.url = server.base_url() + "/";
  request.username = "us er";
  request.password = "p@ss:word";
  run_to_end(transport->perform(request));
  request.password.reset();  // a user name alone still authorizes, with an empty password
  run_to_end(transport->perform(request));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // base64("us er:p@ss:word") and base64("us er:")
  EXPECT_EQ(requests[0].header("Authorization"), "Basic dXMgZXI6cEBzczp3b3Jk");
  EXPECT_EQ(requests[1].header("Authorization"), "Basic dXMgZXI6");
}

TEST_F(TransportTest, ConnectionsAreReusedAndClosedWhenIdleTooLong) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  HttpTransportSettings settings;
  settings.idle_connection_limit = 1s;
  auto transport = make(settings);
  auto first = get(*transport, server.base_url() + "/a");
  auto second = get(*transport, server.base_url() + "/b");
  EXPECT_EQ(first.new_connections, 1);
  EXPECT_EQ(second.new_connections, 0);
  std::this_thread::sleep_for(2500ms);
  auto third = get(*transport, server.base_url() + "/c");
  EXPECT_EQ(third.new_connections, 1);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
  EXPECT_NE(requests[1].connection_id, requests[2].connection_id);
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(TransportTest, TimeoutBeforeTheHeadIsNoResponse) {
  ScriptedHttpServer server([](const RecordedRequest&) {
    auto reply = ScriptedReply::json(200, "{}");
    reply.delay_before_head = 8s;
    return reply;
  });
  auto transport = make();
  auto start = std::chrono::steady_clock::now();
  auto result = get(*transport, server.base_url() + "/slow");
  double elapsed = seconds_since(start);
  EXPECT_FALSE(result.got_response);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.error_description, "operation timed out");
  EXPECT_GE(elapsed, 2.5);
  EXPECT_LE(elapsed, 6.0);
}

TEST_F(TransportTest, TimeoutInsideTheBodyKeepsTheHead) {
  ScriptedHttpServer server([](const RecordedRequest&) {
    auto reply = ScriptedReply::text(503, "partial body", "text/plain; charset=utf-8");
    reply.stall_after_bytes = 4;
    reply.stall = 8s;
    return reply;
  });
  auto transport = make();
  auto start = std::chrono::steady_clock::now();
  auto result = get(*transport, server.base_url() + "/");
  double elapsed = seconds_since(start);
  EXPECT_TRUE(result.got_response);
  EXPECT_EQ(result.status, 503);
  EXPECT_EQ(result.content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(result.body_complete);
  EXPECT_TRUE(result.timed_out);
  EXPECT_GE(elapsed, 2.5);
  EXPECT_LE(elapsed, 6.0);
}

TEST_F(TransportTest, ErrorStatusCanEndAtTheHead) {
  ScriptedHttpServer server([](const RecordedRequest&) {
    auto reply = ScriptedReply::text(404, "not here");
    reply.stall_after_bytes = 0;
    reply.stall = 8s;
    return reply;
  });
  auto transport = make();
  auto start = std::chrono::steady_clock::now();
  auto result = get(*transport, server.base_url() + "/", /*read_error_body=*/false);
  EXPECT_LT(seconds_since(start), 2.0);  // nobody waited for the stalled body
  EXPECT_TRUE(result.got_response);
  EXPECT_EQ(result.status, 404);
  EXPECT_FALSE(result.body_complete);
}

TEST_F(TransportTest, ClosedAndRefusedConnectionsAreNoResponse) {
  ScriptedHttpServer server([](const RecordedRequest&) {
    ScriptedReply reply;
    reply.close_without_answer = true;
    return reply;
  });
  auto transport = make();
  auto closed = get(*transport, server.base_url() + "/");
  EXPECT_FALSE(closed.got_response);
  EXPECT_TRUE(closed.curl_code);
  EXPECT_FALSE(closed.error_description.empty());

  auto refused = get(*transport, "http://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/");
  EXPECT_FALSE(refused.got_response);
  EXPECT_TRUE(refused.curl_code);
  EXPECT_FALSE(refused.error_description.empty());
  EXPECT_EQ(refused.error_description.find('\n'), std::string::npos);
}

TEST_F(TransportTest, RedirectsAreFollowedUpToTen) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  ScriptedHttpServer server([](const RecordedRequest& r) {
    int n = std::stoi(r.target.substr(5));
    if (n == 0) return ScriptedReply::json(200, "{\"done\":true}");
    return ScriptedReply::redirect(302, "/hop/" + std::to_string(n - 1));
  });
  auto transport = make();
  auto ten = get(*transport, server.base_url() + "/hop/10");
  EXPECT_FALSE(ten.curl_code) << ten.error_description;
  EXPECT_EQ(ten.status, 200);
  EXPECT_EQ(ten.body, "{\"done\":true}");

  auto eleven = get(*transport, server.base_url() + "/hop/11");
  EXPECT_FALSE(eleven.got_response);
  EXPECT_TRUE(eleven.too_many_redirects);
  EXPECT_EQ(eleven.error_description, "too many redirects");
  EXPECT_EQ(server.requests().size(), 11u + 11u);
}

TEST_F(TransportTest, RequestsOverlapAndResumeOnTheAwaitingThread) {
  ScriptedHttpServer server([](const RecordedRequest& r) {
    auto reply = ScriptedReply::json(200, r.target);
    if (r.target == "/slow") reply.delay_before_head = 1500ms;
    return reply;
  });
  auto transport = make();
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> finished;
  bool resumed_on_main = true;
  asio::io_context context;
  for (std::string path : {"/slow", "/fast"}) {
    asio::co_spawn(context, [&, path]() -> asio::awaitable<void> {
      HttpRequest request;
      request.url = server.base_url() + path;
      auto result = co_await transport->perform(request);
      resumed_on_main = resumed_on_main && std::this_thread::get_id() == main_thread;
      finished.push_back(result.body);
    }, asio::detached);
  }
  context.run();
  EXPECT_TRUE(resumed_on_main);
  EXPECT_EQ(finished, (std::vector<std::string>{"/fast", "/slow"}));
}

// A host name goes through curl's resolver thread, whose wake-up socket is curl's
// own rather than one we opened. The machine's own name serves when it resolves
// to 127.0.0.1 without any name server (from /etc/hosts).
TEST_F(TransportTest, HostNamesGoThroughTheResolver) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  bool loopback = false;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (auto* a = found; a; a = a->ai_next)
      loopback = loopback || reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(0x7f000001);
    freeaddrinfo(found);
  }
  if (!loopback || std::string_view(name) == "localhost") GTEST_SKIP() << name << " does not resolve to 127.0.0.1";

  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  auto transport = make();
  for (int i = 0; i < 3; ++i) {
    auto result = get(*transport, "http://" + std::string(name) + ":" + std::to_string(server.port()) + "/");
    EXPECT_FALSE(result.curl_code) << result.error_description;
  }
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(TransportTest, CurlReadsNoProxyFromTheEnvironment) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  // A proxy that does not exist: if curl took it, the request would fail.
  std::string dead = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
  ScopedEnv env({{"http_proxy", dead}, {"HTTP_PROXY", dead}, {"all_proxy", dead}, {"ALL_PROXY", dead}});
  auto transport = make();
  auto result = get(*transport, server.base_url() + "/");
  EXPECT_FALSE(result.curl_code) << result.error_description;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TransportTest, GivenProxyCarriesTheRequest) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  TinyProxy proxy;
  auto transport = make();
  HttpRequest request;
  request.url = server.base_url() + "/through";
  request.proxy = proxy.url();
  auto result = run_to_end(transport->perform(request));
  ASSERT_FALSE(result.curl_code) << result.error_description;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].header("Via").has_value()) << "the proxy marks what it forwards";
  EXPECT_TRUE(proxy.logged("GET " + server.base_url() + "/through")) << proxy.log();
}

class TransportTlsTest : public TransportTest {};

TEST_F(TransportTlsTest, OnlyTheGivenRootsAreTrusted) {
  const auto& pki = test_pki();
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); },
                            pki.loopback);
  // The machine-wide OpenSSL defaults point at the test root: they must not count.
  auto root_file = std::filesystem::path(pki.directory) / "root.pem";
  ScopedEnv env({{"SSL_CERT_FILE", root_file.string()}, {"SSL_CERT_DIR", pki.directory},
                 {"CURL_CA_BUNDLE", root_file.string()}});
  auto builtin_only = make();
  auto refused = get(*builtin_only, server.base_url() + "/");
  EXPECT_FALSE(refused.got_response);
  EXPECT_TRUE(refused.curl_code);
  EXPECT_TRUE(server.requests().empty());

  HttpTransportSettings settings;
  settings.trusted_roots_pem = std::string(platform::mozilla_root_pem()) + pki.root_pem;
  auto with_test_root = make(settings);
  auto accepted = get(*with_test_root, server.base_url() + "/");
  EXPECT_FALSE(accepted.curl_code) << accepted.error_description;
  EXPECT_EQ(accepted.status, 200);
  // Our server speaks HTTP/1.1 only; the client offered h2 first.
  EXPECT_EQ(accepted.http_version, 11);
  auto offers = server.alpn_offers();
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(offers.back(), (std::vector<std::string>{"h2", "http/1.1"}));
}

TEST_F(TransportTlsTest, HostNameMustMatch) {
  const auto& pki = test_pki();
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); },
                            pki.wrong_name);
  HttpTransportSettings settings;
  settings.trusted_roots_pem = std::string(platform::mozilla_root_pem()) + pki.root_pem;
  auto transport = make(settings);
  auto result = get(*transport, server.base_url() + "/");
  EXPECT_FALSE(result.got_response);
  EXPECT_TRUE(result.curl_code);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TransportTlsTest, Http2WhenTheServerPicksIt) {
  const auto& pki = test_pki();
  auto root = std::filesystem::path(pki.directory) / "h2root";
  std::filesystem::create_directories(root);
  std::ofstream(root / "hello") << "over h2";
  Nghttpd server(root.string(), pki.loopback_cert_path, pki.loopback_key_path);
  HttpTransportSettings settings;
  settings.trusted_roots_pem = std::string(platform::mozilla_root_pem()) + pki.root_pem;
  auto transport = make(settings);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/hello";
  auto first = get(*transport, url);
  ASSERT_FALSE(first.curl_code) << first.error_description << "\n" << server.log();
  EXPECT_EQ(first.http_version, 20);
  EXPECT_EQ(first.body, "over h2");
  auto second = get(*transport, url);
  EXPECT_EQ(second.new_connections, 0);  // the h2 connection is reused
}

}  // namespace
}  // namespace tavren::test
