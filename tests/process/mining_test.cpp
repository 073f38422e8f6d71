// The miner mining: against tavren-devnode, from the first job to the verdict
// lines, with the node's faults and the loop's pauses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pow/header_hash.h"
#include "support/devnode.h"
#include "support/process_runner.h"

namespace tavren::test {
namespace {

using namespace std::chrono_literals;

const std::string kMiner = TAVREN_MINER_PATH;
const std::string kDevnode = TAVREN_DEVNODE_PATH;
const std::string kAddress = "TVRN_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kEveryNonceWins = "0x21000000";
const std::string kNothingWins = "0";

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::unique_ptr<ChildProcess> start_miner(const Devnode& node, const std::string& threads) {
  return std::make_unique<ChildProcess>(
      kMiner, ProcessOptions{.args = {"--node", node.url(), "--address", kAddress, "--threads", threads}});
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<long> gaps(const std::vector<long>& times) {
  std::vector<long> out;
  for (std::size_t i = 1; i < times.size(); ++i) out.push_back(times[i] - times[i - 1]);
  return out;
}

// One fixed header for every job, so that the test knows the winning nonces. Its
// first winner under 0x1E400000 lies past a hundred thousand failures.
std::vector<std::uint8_t> fixed_header() {
  std::vector<std::uint8_t> header(160);
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 5 + 5);
  return header;
}

// With one worker and an easy target the miner submits the smallest winning nonce
// from 0, byte for byte as the record is written, and the node accepts it. The
// node then keeps the same job: the miner never announces it again and asks every
// 500 ms.
TEST(MiningProcess, SmallestNonceSubmittedExactlyThenSameJobPolledEvery500ms) {
  const std::uint32_t bits = 0x1E400000;  // about 2^18 hashes per block
  auto header = fixed_header();
  std::uint64_t nonce = 0;
  const auto target = pow::target_from_bits(bits);
  for (;; ++nonce) {
    pow::put_nonce(header, nonce);
    if (pow::meets_target(pow::header_hash(header), target)) break;
  }
  const std::string block_hash = hex(pow::header_hash(header));
  ASSERT_GT(nonce, 100000u) << "the fixture should make the worker go through many chunks";

  Devnode node(kDevnode, {"--same-job", "--target-bits", std::to_string(bits), "--header", hex(fixed_header())});
  const auto job = nlohmann::json::parse(node.get_work(kAddress));
  const std::string job_id = job["job_id"];
  const std::string blinding = job["coinbase_blinding_hex"];

  auto miner = start_miner(node, "1");
  ASSERT_TRUE(miner->wait_for_out("    [+] Block Accepted!", 15s)) << miner->out() << miner->err();
  std::this_thread::sleep_for(3s);
  const auto result = miner->kill();

  EXPECT_EQ(count(result.out, "[*] New Job Received!"), 1u) << result.out;
  EXPECT_NE(result.out.find("\n[*] New Job Received! Height: 1 | Job ID: " + job_id + " | Reward: 50 TVRN\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("    [!] Valid nonce found! Nonce: " + std::to_string(nonce) + "\n" +
                            "    [+] Block Accepted! Hash: " + block_hash + "\n"),
            std::string::npos)
      << result.out;
  const std::string body = R"({"job_id":")" + job_id + R"(","nonce":)" + std::to_string(nonce) +
                           R"(,"miner_address":")" + kAddress + R"(","coinbase_blinding_hex":")" +
                           blinding + R"("})";
  EXPECT_TRUE(node.wait_for_out("] submit " + body + " -> accepted", 5s)) << node.out();
  EXPECT_EQ(result.err, "");

  // The work requests after the accepted block: about 500 ms apart.
  long accepted_at = 0;
  for (const auto& e : node.events()) {
    if (e.text.find("-> accepted") != std::string::npos) accepted_at = e.ms;
  }
  std::vector<long> after;
  for (long t : node.work_times()) {
    if (t > accepted_at) after.push_back(t);
  }
  ASSERT_NE(accepted_at, 0) << node.out();
  ASSERT_GE(after.size(), 3u) << node.out();
  EXPECT_LT(after[0] - accepted_at, 400) << "after a submission the next request goes out at once";
  for (long gap : gaps(after)) {
    EXPECT_GE(gap, 450) << node.out();
    EXPECT_LE(gap, 1200) << node.out();
  }
}

// Nonce 0 wins when every nonce does: a single worker finds it first, and it is
// submitted like any other.
TEST(MiningProcess, NonceZeroIsSubmitted) {
  Devnode node(kDevnode, {"--target-bits", kEveryNonceWins});
  auto miner = start_miner(node, "1");
  ASSERT_TRUE(miner->wait_for_out("    [+] Block Accepted! Hash: ", 15s)) << miner->out() << miner->err();
  const auto result = miner->kill();
  EXPECT_NE(result.out.find("    [!] Valid nonce found! Nonce: 0\n    [+] Block Accepted! Hash: "),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(node.wait_for_out(R"(,"nonce":0,)", 5s)) << node.out();
}

TEST(MiningProcess, VerdictLines) {
  struct Case {
    std::string fault;
    std::string line;  // what the verdict line begins with
    std::string ending;
  } cases[] = {
      {"", "    [+] Block Accepted! Hash: ", ""},
      {"malformed", "    [+] Block Accepted!\n", ""},
      {"empty", "    [+] Block Accepted!\n", ""},
      {"status:409", "    [-] Block Rejected: devnode fault: status 409\n", ""},
      {"close", "    [-] Failed to submit: error sending request for url (", ""},
      {"delay-head:4500", "    [-] Failed to submit: error sending request for url (", ": operation timed out\n"},
      // The head in time, the body not: accepted, but without a hash.
      {"delay-body:4000", "    [+] Block Accepted!\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--target-bits", kEveryNonceWins};
    if (!c.fault.empty()) args.insert(args.end(), {"--submit-fault", c.fault});
    Devnode node(kDevnode, args);
    auto miner = start_miner(node, "1");
    const std::string found = "    [!] Valid nonce found! Nonce: 0\n";
    EXPECT_TRUE(miner->wait_for([&](const std::string& out, const std::string&) {
      const auto at = out.find(found);
      return at != std::string::npos && out.find('\n', at + found.size()) != std::string::npos;
    }, 15s)) << c.fault << "\n" << miner->out();
    const auto result = miner->kill();
    const auto at = result.out.find(found);
    ASSERT_NE(at, std::string::npos) << c.fault;
    const std::string rest = result.out.substr(at + found.size());
    const std::string verdict = rest.substr(0, rest.find('\n') + 1);
    EXPECT_TRUE(verdict.starts_with(c.line)) << c.fault << ": " << verdict;
    if (c.line.starts_with("    [-] Failed")) {
      EXPECT_NE(verdict.find("http://127.0.0.1:" + std::to_string(node.port()) + "/v1/mining/submit)"),
                std::string::npos)
          << verdict;
    }
    EXPECT_TRUE(verdict.ends_with(c.ending.empty() ? "\n" : c.ending)) << c.fault << ": " << verdict;
  }
}

// A failed work request (404, 500, or no answer at all) is asked again after 2 s;
// a body that is not a record at once. Nothing is printed for either.
TEST(MiningProcess, WorkFaultPauses) {
  struct Case {
    std::string fault;
    long min_gap, max_gap;
  } cases[] = {
      {"status:404", 1900, 3000},
      {"status:500", 1900, 3000},
      {"close", 1900, 3000},
      {"html", 0, 400},
      {"malformed", 0, 400},
  };
  for (const auto& c : cases) {
    Devnode node(kDevnode, {"--work-fault", c.fault});
    auto miner = start_miner(node, "1");
    std::this_thread::sleep_for(5s);
    const auto result = miner->kill();
    EXPECT_EQ(result.err, "") << c.fault;
    EXPECT_EQ(result.out.find("[*]"), std::string::npos) << c.fault;
    const auto times = node.work_times();
    ASSERT_GE(times.size(), 2u) << c.fault << "\n" << node.out();
    if (c.min_gap > 0) EXPECT_LE(times.size(), 4u) << c.fault;
    else EXPECT_GE(times.size(), 10u) << c.fault;
    for (long gap : gaps(times)) {
      EXPECT_GE(gap, c.min_gap) << c.fault;
      EXPECT_LE(gap, c.max_gap) << c.fault;
    }
  }
}

// Answers that outrun the 3 s limit: a late head is a failed request (2 s pause
// after the 3 s wait), a stalled body an unreadable one (asked again at once).
TEST(MiningProcess, SlowWorkAnswers) {
  struct Case {
    std::string fault;
    long min_gap, max_gap;
  } cases[] = {
      {"delay-head:4000", 4800, 6500},
      {"delay-body:4000", 2800, 4200},
  };
  for (const auto& c : cases) {
    Devnode node(kDevnode, {"--work-fault", c.fault});
    auto miner = start_miner(node, "1");
    std::this_thread::sleep_for(8s);
    const auto result = miner->kill();
    EXPECT_EQ(result.err, "") << c.fault;
    EXPECT_EQ(result.out.find("[*]"), std::string::npos) << c.fault;
    const auto times = node.work_times();
    ASSERT_GE(times.size(), 2u) << c.fault << "\n" << node.out();
    for (long gap : gaps(times)) {
      EXPECT_GE(gap, c.min_gap) << c.fault;
      EXPECT_LE(gap, c.max_gap) << c.fault;
    }
  }
}

TEST(MiningProcess, HeaderBlobThatIsNotHexEndsTheMiner) {
  struct Case {
    std::string header;
    std::string error;
  } cases[] = {
      {"abc", "Error: OddLength\n"},
      {"0g", "Error: InvalidHexCharacter { c: 'g', index: 1 }\n"},
  };
  for (const auto& c : cases) {
    Devnode node(kDevnode, {"--header", c.header});
    auto miner = start_miner(node, "1");
    const auto result = miner->wait(15s);
    ASSERT_TRUE(result.exited) << c.header;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.error);
    EXPECT_TRUE(result.out.ends_with(" | Reward: 50 TVRN\n")) << result.out;
    EXPECT_EQ(count(result.out, "[*] New Job Received!"), 1u);
  }
}

// A header without room for the nonce: one line on standard error, no search,
// and the job's window still runs its 5 seconds before the next request.
TEST(MiningProcess, ShortHeaderIsReportedAndNotSearched) {
  Devnode node(kDevnode, {"--header-len", "100", "--target-bits", kEveryNonceWins, "--rotate", "0"});
  auto miner = start_miner(node, "2");
  ASSERT_TRUE(miner->wait_for([](const std::string&, const std::string& err) { return !err.empty(); }, 10s));
  std::this_thread::sleep_for(6s);
  const auto result = miner->kill();
  EXPECT_TRUE(result.signal != 0) << "the miner goes on";
  const std::regex line(R"(Job 1-[0-9a-f]{8}: the header is 100 bytes, too short for a nonce \(160 needed\); not searched\n)");
  EXPECT_TRUE(std::regex_match(result.err, line)) << result.err;
  EXPECT_EQ(result.out.find("[!]"), std::string::npos);
  const auto times = node.work_times();
  ASSERT_GE(times.size(), 2u) << node.out();
  EXPECT_GE(times[1] - times[0], 4900);
}

// With nothing to find, the workers report their hashes and the telemetry line
// shows them every 2 s: always whole batches of 100000.
TEST(MiningProcess, TelemetryLines) {
  Devnode node(kDevnode, {"--target-bits", kNothingWins, "--rotate", "0"});
  auto miner = start_miner(node, "2");
  std::this_thread::sleep_for(7s);
  const auto result = miner->kill();
  const std::regex line(R"(\[Telemetry\] Hashrate: (\d+\.\d\d) MH/s \| Total Hashes: (\d+))");
  std::istringstream in(result.out);
  std::vector<std::uint64_t> totals;
  for (std::string l; std::getline(in, l);) {
    if (!l.starts_with("[Telemetry]")) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    EXPECT_GT(std::stod(m[1]), 0.0);
    totals.push_back(std::stoull(m[2]));
    EXPECT_EQ(totals.back() % 100000, 0u) << l;
  }
  ASSERT_GE(totals.size(), 2u) << result.out;
  for (std::size_t i = 1; i < totals.size(); ++i) EXPECT_GT(totals[i], totals[i - 1]);
}

}  // namespace
}  // namespace tavren::test

namespace tavren::test {
namespace {

// The password of the node URL stays private: not on standard output, not on
// standard error, not even in a failed submission's report (which names the URL).
TEST(MiningProcess, NodePasswordIsNeverPrinted) {
  for (const char* fault_text : {"close", "status:500"}) {
    const std::string fault = fault_text;
    Devnode node(kDevnode, {"--target-bits", kEveryNonceWins, "--submit-fault", fault});
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(node.port());
    ChildProcess miner(kMiner, ProcessOptions{.args = {"--node", url, "--address", kAddress, "--threads", "1"}});
    EXPECT_TRUE(miner.wait_for_out("    [-] ", 15s)) << fault << "\n" << miner.out() << miner.err();
    const auto result = miner.kill();
    EXPECT_NE(result.out.find("    [!] Valid nonce found!"), std::string::npos) << fault << "\n" << result.out;
    EXPECT_EQ(result.out.find("secret"), std::string::npos) << fault << "\n" << result.out;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << fault << "\n" << result.err;
  }
}

// Work answers with a large or deeply nested unknown member in front of the
// record. A large one is read and the job mined; one nested a million arrays
// deep is turned down as not a record (asked again at once, nothing printed).
// Neither ends the miner. Size and depth come from the environment for longer
// runs (TAVREN_HUGE_BODY_MB, TAVREN_NESTED_DEPTH).
TEST(MiningProcess, HugeAndDeepWorkAnswersDoNotCrashTheMiner) {
  auto env = [](const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return std::string(value && *value ? value : fallback);
  };
  struct Case {
    std::string fault;
    bool mined;
  } cases[] = {
      {"huge:" + env("TAVREN_HUGE_BODY_MB", "16"), true},
      {"nested:" + env("TAVREN_NESTED_DEPTH", "1000000"), false},
  };
  for (const auto& c : cases) {
    Devnode node(kDevnode, {"--target-bits", kEveryNonceWins, "--work-fault", c.fault});
    auto miner = start_miner(node, "1");
    const auto start = std::chrono::steady_clock::now();
    const bool accepted = miner->wait_for_out("    [+] Block Accepted!", c.mined ? 30s : 4s);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto result = miner->kill();
    EXPECT_EQ(accepted, c.mined) << c.fault << "\n" << result.out << result.err;
    EXPECT_NE(result.signal, 0) << c.fault << ": the miner ended by itself\n" << result.err;
    EXPECT_EQ(result.err, "") << c.fault;
    if (!c.mined) {
      EXPECT_GE(node.work_times().size(), 10u) << c.fault << ": asked again at once";
    }
    std::printf("%s: %s after %.1f s, %zu work answers\n", c.fault.c_str(),
                accepted ? "first accepted block" : "no job taken", seconds, node.work_times().size());
  }
}

}  // namespace
}  // namespace tavren::test
