// The node client end to end against servers on 127.0.0.1: every outcome of a
// work request and of a submission, the exact error texts, what reaches the wire,
// connection reuse, TLS trust and HTTP/2, proxies and the redirect limit.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/url.h"
#include "rpc/node_client.h"
#include "rpc/records.h"
#include "support/async_run.h"
#include "support/loopback_daemons.h"
#include "support/scoped_env.h"
#include "support/scripted_http_server.h"
#include "support/test_pki.h"

namespace tavren::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using rpc::MiningSubmitRequest;
using rpc::NodeClient;
using rpc::SubmitOutcome;
using rpc::WorkFetchOutcome;
using WorkCase = WorkFetchOutcome::Case;
using SubmitCase = SubmitOutcome::Case;

// A complete work body with all six fields. WorkOutcomes compares the decoded record against
// exactly these values, so the reward of 5000000000 must survive decoding unchanged even though it
// exceeds 4294967295.
const std::string kWorkJson =
    R"({"job_id":"j1","height":7,"target_bits":486604799,"header_blob_hex":"00ff",)"
    R"("expected_reward":5000000000,"coinbase_blinding_hex":"ab"})";
// The default miner address for fetch(). The expected request targets below contain it as
// "address=TVRN_x".
const std::string kAddress = "TVRN_x";

// A steady clock is used so that changes to the wall clock cannot move the timing bounds checked
// in LateHeadsAndStalledBodies.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns the case into a string so a failed EXPECT_EQ prints a readable name rather than an enum
// value. Any value outside the four enumerators falls through to "?".
std::string name_of(WorkCase c) {
  switch (c) {
    case WorkCase::Work: return "Work";
    case WorkCase::SendFailed: return "SendFailed";
    case WorkCase::StatusNotSuccess: return "StatusNotSuccess";
    case WorkCase::BodyRejected: return "BodyRejected";
  }
  return "?";
}

// The same mapping for submission outcomes, used the same way in every comparison below.
std::string name_of(SubmitCase c) {
  switch (c) {
    case SubmitCase::Accepted: return "Accepted";
    case SubmitCase::AcceptedWithoutHash: return "AcceptedWithoutHash";
    case SubmitCase::Rejected: return "Rejected";
    case SubmitCase::SendFailed: return "SendFailed";
  }
  return "?";
}

// The job id and blinding match kWorkJson, so the submission fits the work that the scripted
// servers hand out.
MiningSubmitRequest sample_submission() {
  return MiningSubmitRequest{.job_id = "j1", .nonce = 42, .miner_address = "TVRN_x", .coinbase_blinding_hex = "ab"};
}

// The server sends the head and the first half of the body, then pauses for 8 s. For a 20-byte
// body it stalls after 10 bytes; for a 1-byte body the integer division gives 0, so it stalls
// before any body byte.
ScriptedReply stalled(ScriptedReply reply) {
  reply.stall_after_bytes = reply.body.size() / 2;
  reply.stall = 8s;
  return reply;
}

// Holds back even the status line for 8 s, so the client cannot learn the status before its limit
// runs out.
ScriptedReply late(ScriptedReply reply) {
  reply.delay_before_head = 8s;
  return reply;
}

// Each test gets its own two-thread runtime for the client and an environment with the proxy
// variables removed.
class NodeClientTest : public ::testing::Test {
 protected:
  // Builds the default client, or one that also trusts the given root PEM. A build failure is
  // recorded as a non-fatal failure and gives nullptr.
  std::shared_ptr<NodeClient> client(std::optional<std::string> extra_root = std::nullopt) {
    auto built = extra_root ? NodeClient::build_with_extra_root(runtime_.get_executor(), *extra_root)
                            : NodeClient::build(runtime_.get_executor());
    EXPECT_TRUE(built.has_value()) << built.error().description;
    return built ? *built : nullptr;
  }

  // run_to_end drives the client's awaitable to completion and hands back its outcome. The address
  // defaults to kAddress.
  WorkFetchOutcome fetch(NodeClient& c, std::string node_url, std::string address = kAddress) {
    return run_to_end(c.fetch_work(std::move(node_url), std::move(address)));
  }

  SubmitOutcome submit(NodeClient& c, std::string node_url, MiningSubmitRequest request = sample_submission()) {
    return run_to_end(c.post_solution(std::move(node_url), std::move(request)));
  }

  // Stopping before joining keeps queued work from holding up join. Joining here ends all client
  // handlers before the fixture's members are destroyed.
  void TearDown() override {
    runtime_.stop();
    runtime_.join();
  }

  // Declared before runtime_, so it is built first and restored last. Proxy settings from the
  // outer environment therefore never route these requests unless a test sets its own.
  ScopedEnv clean_env_{no_proxy_variables()};
  asio::thread_pool runtime_{2};
};

// The first path segment of the node URL picks the reply.
Script by_first_segment(std::map<std::string, ScriptedReply> replies) {
  // For the target "/ok/v1/mining/work?address=TVRN_x", find returns 3 and substr(1, 2) gives
  // "ok". A target with no second slash, such as "/ok", keeps everything after the first
  // character. Unknown keys get a 599 that names the target, so a wrong route shows up in the
  // failure.
  return [replies = std::move(replies)](const RecordedRequest& r) {
    auto end = r.target.find('/', 1);
    auto key = r.target.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    auto it = replies.find(key);
    return it != replies.end() ? it->second : ScriptedReply::text(599, "unscripted " + r.target);
  };
}

TEST_F(NodeClientTest, WorkOutcomes) {
  // Each node URL is the base plus one segment. The client appends the API path to it, so the
  // first path segment selects the reply.
  ScriptedHttpServer server(by_first_segment({
      {"ok", ScriptedReply::json(200, kWorkJson)},
      {"ok-with-newline", ScriptedReply::json(200, kWorkJson + "\n")},
      {"created", ScriptedReply::json(201, kWorkJson)},
      {"not-found", ScriptedReply::text(404, "no such endpoint")},
      {"server-error", ScriptedReply::json(500, kWorkJson)},
      {"html", ScriptedReply::text(200, "<!doctype html><html><body>node</body></html>", "text/html")},
      {"empty", ScriptedReply::json(200, "")},
      {"no-content", ScriptedReply::text(204, "")},
      {"missing-field", ScriptedReply::json(200, R"({"job_id":"j1","height":7})")},
      {"redirected", ScriptedReply::redirect(302, "/ok/v1/mining/work?address=TVRN_x")},
      {"closes", [] { ScriptedReply r; r.close_without_answer = true; return r; }()},
  }));
  auto c = client();
  struct Case {
    std::string segment;
    WorkCase expected;
  };
  // A 2xx status with a complete work body gives Work, including 201. Any other status gives
  // StatusNotSuccess, even with a valid body. A 2xx whose body is not a complete record gives
  // BodyRejected: HTML, empty, 204 and missing fields alike. The 302 is followed to "ok", and a
  // dropped connection gives SendFailed.
  const std::vector<Case> cases = {
      {"ok", WorkCase::Work},
      {"ok-with-newline", WorkCase::Work},
      {"created", WorkCase::Work},
      {"not-found", WorkCase::StatusNotSuccess},
      {"server-error", WorkCase::StatusNotSuccess},
      {"html", WorkCase::BodyRejected},
      {"empty", WorkCase::BodyRejected},
      {"no-content", WorkCase::BodyRejected},
      {"missing-field", WorkCase::BodyRejected},
      {"redirected", WorkCase::Work},
      {"closes", WorkCase::SendFailed},
  };
  // The name c_ keeps the client c visible inside the loop.
  for (const auto& c_ : cases) {
    auto outcome = fetch(*c, server.base_url() + "/" + c_.segment);
    EXPECT_EQ(name_of(outcome.kind), name_of(c_.expected)) << c_.segment;
    // Only Work outcomes carry a record worth comparing.
    if (outcome.kind == WorkCase::Work) {
      EXPECT_EQ(outcome.work, (rpc::MiningWorkResponse{.job_id = "j1", .height = 7, .target_bits = 486604799,
                                                       .header_blob_hex = "00ff", .expected_reward = 5000000000,
                                                       .coinbase_blinding_hex = "ab"}))
          << c_.segment;
    }
  }
  // Refused: nothing listens there.
  auto refused = fetch(*c, "http://127.0.0.1:" + std::to_string(unused_loopback_port()));
  // Nothing accepts the connection, so this fails before any HTTP exchange takes place.
  EXPECT_EQ(name_of(refused.kind), "SendFailed");
}

// Any 2xx body that yields a hash is Accepted, whatever its status field says, and a two-element
// array counts as well. A 2xx without a hash is AcceptedWithoutHash. Any other status is Rejected,
// with the body as text converted to UTF-8.
TEST_F(NodeClientTest, SubmitOutcomes) {
  ScriptedHttpServer server(by_first_segment({
      {"accepted", ScriptedReply::json(200, R"({"status":"accepted","block_hash":"bh1"})")},
      {"status-rejected", ScriptedReply::json(200, R"({"status":"rejected","block_hash":"bh2"})")},
      {"array", ScriptedReply::json(200, R"(["ok","bh3"])")},
      {"empty-202", ScriptedReply::text(202, "")},
      {"no-hash", ScriptedReply::json(200, R"({"status":"accepted"})")},
      {"html", ScriptedReply::text(200, "<html>thanks</html>", "text/html")},
      {"stale", ScriptedReply::text(500, "stale job")},
      {"empty-500", ScriptedReply::text(500, "")},
      {"latin1", ScriptedReply::text(400, "caf\xe9 ferm\xe9", "text/plain; charset=windows-1252")},
      {"bad-utf8", ScriptedReply::text(409, "a\xff" "b", "text/plain")},
      {"bom", ScriptedReply::text(409, "\xef\xbb\xbfno \xe2\x9c\x93", "text/plain; charset=iso-8859-2")},
      {"no-type", [] { ScriptedReply r; r.status = 403; r.body = "denied"; return r; }()},
  }));
  auto c = client();
  struct Case {
    std::string segment;
    SubmitCase expected;
    std::string text;
  };
  // The expected texts show the conversion. The declared windows-1252 bytes become two-byte UTF-8
  // sequences. An invalid byte becomes U+FFFD (EF BF BD). A UTF-8 byte order mark overrides the
  // declared charset and is dropped. A reply without a Content-Type is read as UTF-8.
  const std::vector<Case> cases = {
      {"accepted", SubmitCase::Accepted, "bh1"},
      {"status-rejected", SubmitCase::Accepted, "bh2"},
      {"array", SubmitCase::Accepted, "bh3"},
      {"empty-202", SubmitCase::AcceptedWithoutHash, ""},
      {"no-hash", SubmitCase::AcceptedWithoutHash, ""},
      {"html", SubmitCase::AcceptedWithoutHash, ""},
      {"stale", SubmitCase::Rejected, "stale job"},
      {"empty-500", SubmitCase::Rejected, ""},
      {"latin1", SubmitCase::Rejected, "caf\xc3\xa9 ferm\xc3\xa9"},
      {"bad-utf8", SubmitCase::Rejected, "a\xef\xbf\xbd" "b"},
      {"bom", SubmitCase::Rejected, "no \xe2\x9c\x93"},
      {"no-type", SubmitCase::Rejected, "denied"},
  };
  for (const auto& c_ : cases) {
    auto outcome = submit(*c, server.base_url() + "/" + c_.segment);
    EXPECT_EQ(name_of(outcome.kind), name_of(c_.expected)) << c_.segment;
    EXPECT_EQ(outcome.text, c_.text) << c_.segment;
  }
}

// Each of these waits out the 3 s limit once.
TEST_F(NodeClientTest, LateHeadsAndStalledBodies) {
  ScriptedHttpServer server(by_first_segment({
      {"late", late(ScriptedReply::json(200, kWorkJson))},
      {"stalled-work", stalled(ScriptedReply::json(200, kWorkJson))},
      {"stalled-404", stalled(ScriptedReply::text(404, "not found at all"))},
      {"stalled-accept", stalled(ScriptedReply::json(200, R"({"status":"accepted","block_hash":"bh1"})"))},
      {"stalled-reject", stalled(ScriptedReply::text(500, "stale job, and more"))},
  }));
  auto c = client();
  const std::string base = server.base_url();

  // Returns the outcome together with the seconds the call took.
  auto timed = [](auto run) {
    auto start = std::chrono::steady_clock::now();
    auto outcome = run();
    return std::pair{outcome, seconds_since(start)};
  };
  // The bounds of 2.5 to 6 s bracket the 3 s limit with some slack. The upper bound stays below
  // the server's 8 s pause, so a client that waited for the server would fail.
  auto expect_limit = [](double elapsed, const char* what) {
    EXPECT_GE(elapsed, 2.5) << what;
    EXPECT_LE(elapsed, 6.0) << what;
  };

  auto [late_work, t1] = timed([&] { return fetch(*c, base + "/late"); });
  // With no head within the limit, fetching work counts as a send failure.
  EXPECT_EQ(name_of(late_work.kind), "SendFailed");
  expect_limit(t1, "late work head");

  auto [late_submit, t2] = timed([&] { return submit(*c, base + "/late"); });
  EXPECT_EQ(name_of(late_submit.kind), "SendFailed");
  // The timeout text names the full submit URL.
  EXPECT_EQ(late_submit.text, "error sending request for url (" + base + "/late/v1/mining/submit): operation timed out");
  expect_limit(t2, "late submit head");

  // The 200 head arrived, but the body never finished, so the outcome is BodyRejected only after
  // the limit has passed.
  auto [stalled_work, t3] = timed([&] { return fetch(*c, base + "/stalled-work"); });
  EXPECT_EQ(name_of(stalled_work.kind), "BodyRejected");
  expect_limit(t3, "stalled work body");

  // A failure status is known from the head: nobody waits for its body.
  auto [stalled_404, t4] = timed([&] { return fetch(*c, base + "/stalled-404"); });
  EXPECT_EQ(name_of(stalled_404.kind), "StatusNotSuccess");
  // Well under the limit: the outcome came from the head alone.
  EXPECT_LT(t4, 2.0);

  // The 2xx head decides acceptance. The unfinished body is abandoned at the limit, so no hash is
  // reported.
  auto [stalled_accept, t5] = timed([&] { return submit(*c, base + "/stalled-accept"); });
  EXPECT_EQ(name_of(stalled_accept.kind), "AcceptedWithoutHash");
  EXPECT_EQ(stalled_accept.text, "");
  expect_limit(t5, "stalled accepted body");

  auto [stalled_reject, t6] = timed([&] { return submit(*c, base + "/stalled-reject"); });
  EXPECT_EQ(name_of(stalled_reject.kind), "Rejected");
  // A partly received rejection body is not used as text. The text stays empty.
  EXPECT_EQ(stalled_reject.text, "");
  expect_limit(t6, "stalled rejection body");
}

TEST_F(NodeClientTest, SendFailureTexts) {
  // Each reply appends "x" to the target, so no target ever repeats and the chain never ends by
  // itself.
  ScriptedHttpServer server([](const RecordedRequest& r) {
    // Every answer sends the client one step further along an endless chain.
    return ScriptedReply::redirect(302, r.target + "x");
  });
  auto c = client();
  const std::string loop = server.base_url() + "/loop";
  auto redirected = submit(*c, loop);
  EXPECT_EQ(name_of(redirected.kind), "SendFailed");
  // The error names the URL of the first request, not the last redirect target.
  EXPECT_EQ(redirected.text, "error following redirect for url (" + loop + "/v1/mining/submit): too many redirects");
  // The first request and ten redirects followed.
  EXPECT_EQ(server.requests().size(), 11u);
  // Fetching work hits the same redirect limit.
  EXPECT_EQ(name_of(fetch(*c, loop).kind), "SendFailed");

  const std::string dead = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
  auto refused = submit(*c, dead);
  EXPECT_EQ(name_of(refused.kind), "SendFailed");
  // The error has this prefix, then a cause that is not empty, all on one line.
  const std::string prefix = "error sending request for url (" + dead + "/v1/mining/submit): ";
  EXPECT_TRUE(refused.text.starts_with(prefix)) << refused.text;
  EXPECT_GT(refused.text.size(), prefix.size()) << "a cause follows";
  EXPECT_EQ(refused.text.find('\n'), std::string::npos);
}

TEST_F(NodeClientTest, UnusableUrlsSendNothing) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, kWorkJson); });
  auto c = client();
  const std::string port = std::to_string(server.port());

  // No scheme: the text does not parse as a URL at all.
  const std::string bare = "127.0.0.1:" + port;
  // Without a scheme the text is not a URL, so the parser rejects it and its description becomes
  // the client's error text.
  auto parse_error = platform::parse_url(bare + "/v1/mining/submit");
  ASSERT_FALSE(parse_error.has_value());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(name_of(fetch(*c, bare).kind), "SendFailed");
  auto bare_submit = submit(*c, bare);
  EXPECT_EQ(name_of(bare_submit.kind), "SendFailed");
  // Since nothing parsed, the text has no "for url (...)" part.
  EXPECT_EQ(bare_submit.text, "builder error: " + parse_error.error().description);
  EXPECT_TRUE(bare_submit.text.starts_with("builder error"));

  struct Case {
    std::string node_url;
    std::string shown;  // the URL as the error names it
  };
  // These do parse, with schemes "localhost", "ftp", "file" and "mailto", but the client refuses
  // every scheme in them. The error still shows the URL with the submit path appended.
  const std::vector<Case> cases = {
      {"localhost:" + port, "localhost:" + port + "/v1/mining/submit"},
      {"ftp://127.0.0.1:" + port, "ftp://127.0.0.1:" + port + "/v1/mining/submit"},
      {"file:///tmp", "file:///tmp/v1/mining/submit"},
      {"mailto:node@127.0.0.1", "mailto:node@127.0.0.1/v1/mining/submit"},
  };
  for (const auto& c_ : cases) {
    EXPECT_EQ(name_of(fetch(*c, c_.node_url).kind), "SendFailed") << c_.node_url;
    auto outcome = submit(*c, c_.node_url);
    EXPECT_EQ(name_of(outcome.kind), "SendFailed") << c_.node_url;
    EXPECT_EQ(outcome.text, "builder error for url (" + c_.shown + "): URL scheme is not allowed");
  }
  // No case, whether it failed parsing or was refused for its scheme, ever opened a connection to
  // the server.
  EXPECT_EQ(server.connections_accepted(), 0u);
}

TEST_F(NodeClientTest, WhatReachesTheWire) {
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.method == "POST") return ScriptedReply::json(200, R"({"status":"ok","block_hash":"b"})");
    return ScriptedReply::json(200, kWorkJson);
  });
  auto c = client();
  const std::string base = server.base_url();
  fetch(*c, base);
  fetch(*c, base + "/");                        // a trailing slash stays: two slashes
  fetch(*c, base, "TVRN_a b");                  // a space is escaped by the URL parser
  fetch(*c, base, "TVRN_a#b");                  // a fragment is never sent
  auto request = sample_submission();
  // A quote and a newline in the job id: the body must match the encoder's output byte for byte,
  // escaping included.
  request.job_id = "j\"1\n";
  submit(*c, base, request);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].target, "/v1/mining/work?address=TVRN_x");
  EXPECT_EQ(requests[1].target, "//v1/mining/work?address=TVRN_x");
  EXPECT_EQ(requests[2].target, "/v1/mining/work?address=TVRN_a%20b");
  EXPECT_EQ(requests[3].target, "/v1/mining/work?address=TVRN_a");
  // The four work requests are bare GETs with no body and no Content-Type.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_TRUE(requests[i].body.empty());
    EXPECT_FALSE(requests[i].header("Content-Type"));
  }
  const auto& post = requests[4];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/v1/mining/submit");
  EXPECT_EQ(post.body, rpc::encode_submit_request(request));
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  // The header is checked to appear exactly once, besides having the right value.
  EXPECT_EQ(post.header_count("Content-Type"), 1u);
  EXPECT_EQ(post.header("Content-Length"), std::to_string(post.body.size()));
  for (const auto& r : requests) {
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_FALSE(r.header("User-Agent"));
    EXPECT_FALSE(r.header("Accept-Encoding"));
    EXPECT_FALSE(r.header("Authorization"));
  }
  // The work requests share the first connection; a solution always goes out on a
  // connection of its own, so that it can never be sent twice.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(requests[i].connection_id, 1u);
  EXPECT_EQ(post.connection_id, 2u);
  EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(NodeClientTest, CredentialsBecomeBasicAuthorizationAndStayHidden) {
  ScriptedHttpServer server([](const RecordedRequest& r) {
    auto reply = ScriptedReply::json(200, kWorkJson);
    if (r.method == "POST") reply.delay_before_head = 8s;
    return reply;
  });
  auto c = client();
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  // The user name and password are percent-encoded. The expected Authorization header carries
  // their decoded form.
  const std::string with_user = "http://us%20er:p%40ss@" + hostport;
  EXPECT_EQ(name_of(fetch(*c, with_user).kind), "Work");
  EXPECT_EQ(name_of(fetch(*c, "http://solo@" + hostport).kind), "Work");
  // The POST reply is held back for 8 s, so this submission times out. That gives an error text
  // that could leak the credentials.
  auto timed_out = submit(*c, with_user);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Basic dXMgZXI6cEBzcw==");  // "us er:p@ss"
  EXPECT_EQ(requests[1].header("Authorization"), "Basic c29sbzo=");          // "solo:"
  EXPECT_EQ(requests[0].target, "/v1/mining/work?address=TVRN_x");
  EXPECT_EQ(requests[2].header("Authorization"), "Basic dXMgZXI6cEBzcw==");
  // The URL in the error text has no user-info part.
  EXPECT_EQ(timed_out.text,
            "error sending request for url (http://" + hostport + "/v1/mining/submit): operation timed out");

  // A URL with credentials that cannot be used names no credentials either.
  auto bad = submit(*c, "ftp://us%20er:p%40ss@" + hostport);
  // Even when the scheme is refused, the credentials are removed from the URL the error names.
  EXPECT_EQ(bad.text, "builder error for url (ftp://" + hostport + "/v1/mining/submit): URL scheme is not allowed");
}

// A node that drops the connection on a solution without answering: the solution
// must reach it once, not again on a new connection behind the caller's back.
TEST_F(NodeClientTest, SolutionIsSentOnceWhenTheNodeDropsTheConnection) {
  // Only the POST is dropped without an answer. The GET before it is answered normally, which
  // leaves a pooled connection that the client could be tempted to retry on.
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.method == "POST") {
      ScriptedReply reply;
      reply.close_without_answer = true;
      return reply;
    }
    return ScriptedReply::json(200, kWorkJson);
  });
  auto c = client();
  // A pooled connection first, as in mining: work, then the solution.
  EXPECT_EQ(fetch(*c, server.base_url()).kind, WorkCase::Work);
  const auto outcome = submit(*c, server.base_url());
  EXPECT_EQ(outcome.kind, SubmitOutcome::Case::SendFailed);
  int posts = 0;
  for (const auto& r : server.requests()) posts += r.method == "POST";
  // Counts POSTs across all recorded requests: exactly one, whether or not the client opened
  // another connection.
  EXPECT_EQ(posts, 1);
}

TEST_F(NodeClientTest, OverlappingRequestsEachGetTheirOutcome) {
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.method == "POST") {
      auto reply = ScriptedReply::json(200, R"({"status":"ok","block_hash":"late-hash"})");
      // The POST answer is held back for 1 s, so the work fetch started after it finishes first.
      reply.delay_before_head = 1s;
      return reply;
    }
    return ScriptedReply::json(200, kWorkJson);
  });
  auto c = client();
  asio::io_context context;
  std::vector<std::string> order;
  // Both coroutines run on one single-threaded io_context, and run() returns once both have
  // finished.
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    auto outcome = co_await c->post_solution(server.base_url(), sample_submission());
    order.push_back(name_of(outcome.kind) + ":" + outcome.text);
  }, asio::detached);
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    auto outcome = co_await c->fetch_work(server.base_url(), kAddress);
    order.push_back(name_of(outcome.kind));
  }, asio::detached);
  context.run();
  // Completion order, not start order, decides the entries: the work fetch finishes first and the
  // delayed submission second.
  EXPECT_EQ(order, (std::vector<std::string>{"Work", "Accepted:late-hash"}));
}

class NodeClientTlsTest : public NodeClientTest {};

TEST_F(NodeClientTlsTest, TrustComesFromTheBuiltInRootsOrTheTestRoot) {
  const auto& pki = test_pki();
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.method == "POST") return ScriptedReply::json(200, R"({"status":"ok","block_hash":"tls-hash"})");
    return ScriptedReply::json(200, kWorkJson);
  }, pki.loopback);
  const std::string base = server.base_url();

  // This client trusts only its built-in roots, which do not include the test root. The handshake
  // fails, and the handler never records a request.
  auto product = client();
  EXPECT_EQ(name_of(fetch(*product, base).kind), "SendFailed");
  auto refused = submit(*product, base);
  EXPECT_EQ(name_of(refused.kind), "SendFailed");
  EXPECT_TRUE(refused.text.starts_with("error sending request for url (" + base + "/v1/mining/submit): "))
      << refused.text;
  EXPECT_TRUE(server.requests().empty());

  // With the test root added, the same server is trusted.
  auto testing = client(pki.root_pem);
  EXPECT_EQ(name_of(fetch(*testing, base).kind), "Work");
  auto accepted = submit(*testing, base);
  EXPECT_EQ(name_of(accepted.kind), "Accepted");
  EXPECT_EQ(accepted.text, "tls-hash");
  auto offers = server.alpn_offers();
  ASSERT_FALSE(offers.empty());
  // The client's most recent handshake offered h2 first, then http/1.1.
  EXPECT_EQ(offers.back(), (std::vector<std::string>{"h2", "http/1.1"}));
}

TEST_F(NodeClientTlsTest, WrongHostNameIsRefused) {
  const auto& pki = test_pki();
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, kWorkJson); },
                            pki.wrong_name);
  auto c = client(pki.root_pem);
  EXPECT_EQ(name_of(fetch(*c, server.base_url()).kind), "SendFailed");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NodeClientTlsTest, Http2NodeServesWork) {
  const auto& pki = test_pki();
  auto root = std::filesystem::path(pki.directory) / "h2node";
  std::filesystem::create_directories(root / "v1" / "mining");
  // Writes the work body as a static file at the path the client requests.
  std::ofstream(root / "v1" / "mining" / "work") << kWorkJson;
  // nghttpd speaks nothing but HTTP/2: work from it means h2 was negotiated.
  Nghttpd node(root.string(), pki.loopback_cert_path, pki.loopback_key_path);
  auto c = client(pki.root_pem);
  const std::string base = "https://127.0.0.1:" + std::to_string(node.port());
  auto first = fetch(*c, base);
  EXPECT_EQ(name_of(first.kind), "Work") << node.log();
  EXPECT_EQ(first.work.job_id, "j1");
  // A different address changes only the query string, and the request is still served.
  EXPECT_EQ(name_of(fetch(*c, base, "TVRN_other").kind), "Work");
  // A path with no file behind it gets a non-2xx status over HTTP/2, which gives StatusNotSuccess.
  EXPECT_EQ(name_of(fetch(*c, base + "/missing").kind), "StatusNotSuccess");
}

class NodeClientProxyTest : public NodeClientTest {};

TEST_F(NodeClientProxyTest, EnvironmentProxyCarriesRequestsUnlessExcluded) {
  ScriptedHttpServer server([](const RecordedRequest& r) {
    if (r.method == "POST") return ScriptedReply::json(200, R"({"status":"ok","block_hash":"b"})");
    return ScriptedReply::json(200, kWorkJson);
  });
  TinyProxy proxy;
  auto c = client();
  const std::string base = server.base_url();
  // Each variable is set on its own. Leaving the inner scope restores the environment before the
  // next one.
  for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    const auto before = server.requests().size();
    {
      ScopedEnv env({{variable, proxy.url()}});
      EXPECT_EQ(name_of(fetch(*c, base).kind), "Work") << variable;
      EXPECT_EQ(name_of(submit(*c, base).kind), "Accepted") << variable;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2) << variable;
    // The proxy adds Via to what it forwards, so Via on both the GET and the POST shows they went
    // through it.
    EXPECT_TRUE(requests[before].header("Via")) << variable << ": the proxy marks what it forwards";
    EXPECT_TRUE(requests[before + 1].header("Via")) << variable;
  }
  // A forwarded plain-HTTP request carries the absolute URL as its target.
  EXPECT_TRUE(proxy.logged("GET " + base + "/v1/mining/work?address=TVRN_x")) << proxy.log();

  // An exact address, a CIDR block and a wildcard each send the request direct, with no Via
  // header.
  for (const char* exclusion : {"127.0.0.1", "127.0.0.0/8", "*"}) {
    ScopedEnv env({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", exclusion}});
    EXPECT_EQ(name_of(fetch(*c, base).kind), "Work") << exclusion;
    EXPECT_FALSE(server.requests().back().header("Via")) << exclusion << ": went direct";
  }
  // A proxy that is not there is a send failure, not a silent direct request.
  {
    const auto before = server.requests().size();
    ScopedEnv env({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(unused_loopback_port())}});
    EXPECT_EQ(name_of(fetch(*c, base).kind), "SendFailed");
    // The count is unchanged: nothing reached the server by any route.
    EXPECT_EQ(server.requests().size(), before);
  }
}

TEST_F(NodeClientProxyTest, HttpsGoesThroughTheProxyTunnel) {
  const auto& pki = test_pki();
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedReply::json(200, kWorkJson); },
                            pki.loopback);
  TinyProxy proxy;
  auto c = client(pki.root_pem);
  {
    // Only HTTPS_PROXY names the running proxy. The https request succeeding and the CONNECT line
    // in the proxy's log together show it was tunnelled through that proxy.
    ScopedEnv env({{"HTTPS_PROXY", proxy.url()}, {"HTTP_PROXY", "http://127.0.0.1:9"}});
    EXPECT_EQ(name_of(fetch(*c, server.base_url()).kind), "Work");
  }
  EXPECT_TRUE(proxy.logged("CONNECT 127.0.0.1:" + std::to_string(server.port()))) << proxy.log();
}

}  // namespace
}  // namespace tavren::test
