// The Windows build run from the Linux side under Wine: tavren-miner.exe's console
// bytes (every line ends with a single line feed, as on Linux), its "Error: " and
// fatal paths, the dialogue with piped answers, a job mined against the Linux
// development node, the proxy of the Internet Settings in the Wine prefix's
// registry, and TLS through Schannel with a test root (the Windows unit tests
// under WindowsTls, pointed at a node started here).
//
// Where things are, from the environment:
//   TAVREN_WINDOWS_BUILD_DIR  the Windows build (default: build-windows in the source tree)
//   TAVREN_WINE               the Wine program (default: /usr/lib/wine/wine64)
//   WINEPREFIX                the Wine prefix (default: <windows build>/wineprefix)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/banner.h"
#include "support/devnode.h"
#include "support/loopback_daemons.h"
#include "support/process_runner.h"
#include "support/scripted_http_server.h"
#include "support/test_pki.h"

namespace tavren::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBanner(BANNER);
const std::string kRule(80, '=');
const std::string kAddress = "TVRN_0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kEveryNonceWins = "0x21000000";
const std::string kInternetSettings = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

const std::string& build_dir() {
  static const std::string dir = env_or("TAVREN_WINDOWS_BUILD_DIR", std::string(TAVREN_SOURCE_DIR) + "/build-windows");
  return dir;
}
const std::string& wine() {
  static const std::string path = env_or("TAVREN_WINE", "/usr/lib/wine/wine64");
  return path;
}
const std::string& prefix() {
  static const std::string path = env_or("WINEPREFIX", build_dir() + "/wineprefix");
  return path;
}
std::string miner_exe() { return build_dir() + "/tavren-miner.exe"; }
std::string windows_tests_exe() { return build_dir() + "/tests/tavren_tests.exe"; }

// Every Wine run of a test process shares the prefix and one wineserver, started
// before the first program and ended after the last, so that no program pays for
// its start and no Wine helper process holds a test's pipes.
ProcessOptions wine_options(std::vector<std::string> args) {
  ProcessOptions options;
  options.args = std::move(args);
  options.env = {{"WINEPREFIX", prefix()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "winemenubuilder.exe=d"}};
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    options.env.emplace(name, std::nullopt);
  return options;
}

ProcessOptions miner_options(std::vector<std::string> args) {
  args.insert(args.begin(), miner_exe());
  return wine_options(std::move(args));
}

// Runs a Wine program (reg.exe and the like) to its end.
ProcessResult run_wine(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s) {
  return run_process(wine(), wine_options(std::move(args)), timeout);
}

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(wine())) << "no Wine at " << wine() << " (set TAVREN_WINE)";
    ASSERT_TRUE(fs::exists(miner_exe())) << "no " << miner_exe() << " (set TAVREN_WINDOWS_BUILD_DIR)";
    // One test process at a time: they share the prefix's registry (the proxy
    // tests change it) and the two cores. The lock goes with the process.
    const std::string lock_path = build_dir() + "/wine-tests.lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0) << lock_path;
    ASSERT_EQ(::flock(lock, LOCK_EX), 0) << lock_path;
    ::setenv("WINEPREFIX", prefix().c_str(), 1);
    fs::create_directories(prefix());
    // The server and Wine's own services live on as daemons: none of them may
    // hold a pipe of ours, or a reader would wait for them to end. So they start
    // here with nothing of ours attached. (The server says 2 when one runs already.)
    (void)quiet(wineserver() + " -p");
    // Brings up the prefix (made on first use) and the services.
    ASSERT_EQ(quiet(wine() + " wineboot -i"), 0);
    ASSERT_EQ(quiet(wine() + R"( reg add 'HKCU\Software\Wine' /v Version /d win10 /f)"), 0);
  }
  void TearDown() override { (void)quiet(wineserver() + " -k"); }

 private:
  // Runs a shell command with no standard stream of ours; its exit status.
  static int quiet(const std::string& command) {
    const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string wineserver() {
    const fs::path beside = fs::path(wine()).parent_path() / "wineserver";
    return fs::exists(beside) ? beside.string() : "/usr/bin/wineserver";
  }
};

[[maybe_unused]] const auto* const kWineEnvironment = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

std::string summary(const std::string& node, const std::string& mark, const std::string& engine,
                    const std::string& threads) {
  return " Node RPC Target: " + node + "\n Payout Address:  " + mark + "...\n Compute Engine:  " + engine +
         "\n Worker Threads:  " + threads + "\n" + kRule + "\n\n";
}

// The miner never ends on its own once it mines: wait for the summary, then end it.
ProcessResult run_until_summary(std::vector<std::string> args, StdinMode mode = StdinMode::Closed,
                                std::string input = "") {
  ProcessOptions options = miner_options(std::move(args));
  options.stdin_mode = mode;
  options.stdin_text = std::move(input);
  ChildProcess child(wine(), options);
  EXPECT_TRUE(child.wait_for_out(kRule + "\n\n", 30s) || !child.running()) << child.out() << child.err();
  std::this_thread::sleep_for(100ms);
  return child.kill();
}

bool has_cr(const std::string& text) { return text.find('\r') != std::string::npos; }

TEST(WineMiner, BannerAndSummaryBytes) {
  struct Case {
    std::vector<std::string> args;
    std::string engine, threads;
  } cases[] = {
      {{"--address", "TVRN_x", "--threads", "3"}, "Multi-Core CPU SIMD", "3"},
      {{"--address", "TVRN_x", "--threads", "9", "--gpu"}, "GPU Accelerated (DirectCompute / OpenCL Mode)", "18"},
      // The processor count of the system information, as the host sees it.
      {{"--address", "TVRN_x"}, "Multi-Core CPU SIMD", std::to_string(::sysconf(_SC_NPROCESSORS_ONLN))},
  };
  for (const auto& c : cases) {
    auto r = run_until_summary(c.args);
    EXPECT_EQ(r.out, kBanner + summary("http://127.0.0.1:8545", "TVRN_x", c.engine, c.threads));
    EXPECT_EQ(r.err, "");
  }
}

TEST(WineMiner, InvalidThreadsValue) {
  for (std::string value : {"4x", "-4", "18446744073709551616"}) {
    auto r = run_process(wine(), miner_options({"--address", "TVRN_x", "--threads", value}), 30s);
    ASSERT_TRUE(r.exited) << value;
    EXPECT_EQ(r.exit_status, 1) << value;
    EXPECT_EQ(r.out, kBanner) << value;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_FALSE(has_cr(r.err)) << r.err;
  }
}

TEST(WineMiner, MissingValueAndRejectedAddress) {
  auto missing = run_process(wine(), miner_options({"--gpu", "--threads"}), 30s);
  ASSERT_TRUE(missing.exited);
  EXPECT_NE(missing.exit_status, 0);
  EXPECT_NE(missing.exit_status, 1);
  EXPECT_EQ(missing.out, kBanner);
  EXPECT_NE(missing.err.find("Missing --threads value\n"), std::string::npos) << missing.err;

  auto rejected = run_process(wine(), miner_options({"--address", "tvrn_x"}), 30s);
  ASSERT_TRUE(rejected.exited);
  EXPECT_EQ(rejected.exit_status, 1);
  EXPECT_EQ(rejected.out, kBanner);
  EXPECT_EQ(rejected.err, "Error: Valid MAYO-3 miner address required (TVRN_...).\nPress Enter to exit...\n");
}

TEST(WineMiner, DialogueWithPipedAnswers) {
  const std::string explorer = TAVREN_EXPLORER_NODE_URL;
  const std::string address = TAVREN_DEFAULT_PAYOUT_ADDRESS;
  const std::string dialogue =
      "No command-line arguments provided. Interactive Launch Mode:\n\n"
      "Node RPC Target: [Default: " + explorer + "]\n"
      "Enter Node URL (press Enter for default): \n"
      "Miner Payout Address: [Default: " + address.substr(0, 16) + "...]\n"
      "Enter TVRN Address (press Enter for default): \n";
  struct Case {
    StdinMode mode;
    std::string input, node, mark;
  } cases[] = {
      {StdinMode::Text, "\n\n", explorer, address.substr(0, 16)},
      {StdinMode::Closed, "", explorer, address.substr(0, 16)},
      {StdinMode::Text, "\t http://typed:2 \r\n  TVRN_abc\r\n", "http://typed:2", "TVRN_abc"},
      // UTF-8 answers go through as bytes; the summary's 16-byte mark backs off to
      // the start of the character it would split, as on Linux.
      {StdinMode::Text, "http://n\xc3\xbc:1\nTVRN_\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\n",
       "http://n\xc3\xbc:1", "TVRN_\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4"},
  };
  for (const auto& c : cases) {
    auto r = run_until_summary({"--threads", "2"}, c.mode, c.input);
    EXPECT_EQ(r.out, kBanner + dialogue + summary(c.node, c.mark, "Multi-Core CPU SIMD", "2"));
    EXPECT_EQ(r.err, "");
  }
}

// Windows holds back what goes into a pipe unless it is flushed: each prompt must
// be out before the miner waits for its answer.
TEST(WineMiner, PromptIsOutBeforeTheAnswerIsRead) {
  ProcessOptions options = miner_options({});
  options.stdin_mode = StdinMode::Open;
  ChildProcess child(wine(), options);
  ASSERT_TRUE(child.wait_for_out("Enter Node URL (press Enter for default): ", 30s)) << child.out();
  EXPECT_TRUE(child.out().ends_with("Enter Node URL (press Enter for default): "));
  child.write_stdin("\n");
  ASSERT_TRUE(child.wait_for_out("Enter TVRN Address (press Enter for default): ", 10s)) << child.out();
  EXPECT_TRUE(child.out().ends_with("Enter TVRN Address (press Enter for default): "));
  child.write_stdin("bad\n");
  ASSERT_TRUE(child.wait_for([](auto&, auto& err) { return err.ends_with("Press Enter to exit...\n"); }, 10s))
      << child.err();
  // It waits for Enter.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(child.running());
  child.write_stdin("\n");
  auto r = child.wait(10s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
}

// On a pseudo-terminal Wine gives the miner a real console: the answers are read
// with ReadConsoleW as UTF-16 and come back as the same UTF-8.
TEST(WineMiner, ConsoleDialogueTakesUnicodeAnswers) {
  const std::string script = "/usr/bin/script";
  ASSERT_TRUE(fs::exists(script)) << "util-linux script is needed for a terminal";
  ProcessOptions options = wine_options({"-qfec", wine() + " " + miner_exe() + " --threads 1", "/dev/null"});
  options.stdin_mode = StdinMode::Open;
  ChildProcess child(script, options);
  // Typing goes in once the console reads: until then the terminal is still in
  // cooked mode and would turn the Enter key into a line feed of its own.
  ASSERT_TRUE(child.wait_for_out("Enter Node URL (press Enter for default):", 30s)) << child.out();
  std::this_thread::sleep_for(1500ms);
  child.write_stdin("http://n\xc3\xbc:1\r");
  ASSERT_TRUE(child.wait_for_out("Enter TVRN Address (press Enter for default):", 10s)) << child.out();
  std::this_thread::sleep_for(1500ms);
  child.write_stdin("  TVRN_\xc3\xa4x\r");
  ASSERT_TRUE(child.wait_for_out(" Worker Threads:  1", 10s)) << child.out();
  const auto r = child.kill();
  EXPECT_NE(r.out.find(" Node RPC Target: http://n\xc3\xbc:1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Payout Address:  TVRN_\xc3\xa4x..."), std::string::npos) << r.out;
}

TEST(WineMiner, ClosedStdoutIsAFatalFaultNamingTheStream) {
  ProcessOptions options = miner_options({"--address", "TVRN_x", "--threads", "0"});
  options.close_stdout_early = true;
  auto r = run_process(wine(), options, 30s);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.exit_status, 1);
  EXPECT_NE(r.err.find("failed printing to stdout"), std::string::npos) << r.err;
}

// One job from the Linux development node: solved, submitted, accepted. The
// second URL names the host, so curl's resolver (and its wake-up socket pair)
// takes part.
TEST(WineMiner, MinesAJobFromALoopbackNode) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    Devnode node(TAVREN_DEVNODE_PATH, {"--target-bits", kEveryNonceWins});
    const std::string url = "http://" + host + ":" + std::to_string(node.port());
    ChildProcess miner(wine(), miner_options({"--node", url, "--address", kAddress, "--threads", "2"}));
    EXPECT_TRUE(miner.wait_for_out("    [+] Block Accepted! Hash: ", 60s)) << host << '\n' << miner.out() << miner.err();
    EXPECT_TRUE(node.wait_for_out("-> accepted", 5s)) << node.out();
    auto r = miner.kill();
    EXPECT_NE(r.out.find("\n[*] New Job Received! Height: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    [!] Valid nonce found! Nonce: "), std::string::npos) << r.out;
    EXPECT_FALSE(has_cr(r.out));
    EXPECT_EQ(r.err, "");
  }
}

// The proxy named in the prefix's Internet Settings carries the miner's requests;
// ProxyOverride sends the node direct again.
class WineRegistryProxy : public ::testing::Test {
 protected:
  void SetUp() override { apply({}); }  // nothing left from a run that was killed
  void TearDown() override { apply({}); }

  // Writes the three values in one reg.exe run; a missing one is deleted.
  struct Values {
    std::optional<int> enable;
    std::optional<std::string> server;
    std::optional<std::string> bypass;
  };
  void apply(const Values& values) {
    const auto quoted = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("-"); };
    const fs::path file = fs::path(build_dir()) / "wine-tests-proxy.reg";
    std::ofstream(file) << "REGEDIT4\n\n[" << kInternetSettings << "]\n"
                        << "\"ProxyEnable\"="
                        << (values.enable ? "dword:0000000" + std::to_string(*values.enable) : std::string("-"))
                        << "\n\"ProxyServer\"=" << quoted(values.server) << "\n\"ProxyOverride\"="
                        << quoted(values.bypass) << "\n";
    auto r = run_wine({"reg", "import", "Z:" + file.string()});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  }
};

TEST_F(WineRegistryProxy, InternetSettingsProxyCarriesTheRequests) {
  TinyProxy proxy;
  Devnode node(TAVREN_DEVNODE_PATH, {"--target-bits", kEveryNonceWins});
  apply({.enable = 1, .server = "http=127.0.0.1:" + std::to_string(proxy.port()) + ";https=127.0.0.1:1"});

  ChildProcess miner(wine(), miner_options({"--node", node.url(), "--address", kAddress, "--threads", "1"}));
  EXPECT_TRUE(miner.wait_for_out("    [+] Block Accepted! Hash: ", 60s)) << miner.out() << miner.err();
  miner.kill();
  EXPECT_TRUE(proxy.logged("GET " + node.url() + "/v1/mining/work?address=" + kAddress)) << proxy.log();
  EXPECT_TRUE(proxy.logged("POST " + node.url() + "/v1/mining/submit")) << proxy.log();
}

TEST_F(WineRegistryProxy, OverrideAndDisabledProxyGoDirect) {
  TinyProxy proxy;
  const std::string server = "127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* what;
    Values values;
  } cases[] = {
      {"ProxyOverride names the node", {.enable = 1, .server = server, .bypass = "localhost;127.0.0.*"}},
      {"ProxyEnable 0", {.enable = 0, .server = server}},
  };
  for (const auto& c : cases) {
    Devnode node(TAVREN_DEVNODE_PATH, {"--target-bits", kEveryNonceWins});
    apply(c.values);
    ChildProcess miner(wine(), miner_options({"--node", node.url(), "--address", kAddress, "--threads", "1"}));
    EXPECT_TRUE(miner.wait_for_out("    [+] Block Accepted! Hash: ", 60s)) << c.what << '\n' << miner.out();
    miner.kill();
  }
  EXPECT_EQ(proxy.log().find("mining"), std::string::npos) << proxy.log();
}

// Schannel with a test root: the Windows unit tests under WindowsTls, given a
// node started here with certificates from the test root.
TEST(WineTls, WindowsTlsTestsAgainstAHostNode) {
  const auto& pki = test_pki();
  const Script script = [](const RecordedRequest& r) {
    if (r.method == "POST") return ScriptedReply::json(200, R"({"status":"ok","block_hash":"tls-hash"})");
    return ScriptedReply::json(200, R"({"job_id":"j1","height":7,"target_bits":486604799,)"
                                    R"("header_blob_hex":"00ff","expected_reward":5000000000,)"
                                    R"("coinbase_blinding_hex":"ab"})");
  };
  ScriptedHttpServer node(script, pki.loopback);
  ScriptedHttpServer wrong_name(script, pki.wrong_name);
  ASSERT_TRUE(fs::exists(windows_tests_exe())) << windows_tests_exe();

  ProcessOptions options = wine_options({windows_tests_exe(), "--gtest_filter=WindowsTls.*"});
  // Schannel in curl 7.88 refuses an IP address as the host: the name it is.
  options.env["TAVREN_TLS_TEST_URL"] = "https://localhost:" + std::to_string(node.port());
  options.env["TAVREN_TLS_TEST_WRONG_NAME_URL"] = "https://localhost:" + std::to_string(wrong_name.port());
  options.env["TAVREN_TLS_TEST_ROOT"] = "Z:" + (fs::path(pki.directory) / "root.pem").string();
  auto r = run_process(wine(), options, 120s);
  ASSERT_TRUE(r.exited) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 2 tests"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;

  // The test root let one client through: work and a solution arrived.
  const auto requests = node.requests();
  EXPECT_TRUE(std::ranges::any_of(requests, [](auto& q) { return q.method == "GET"; }));
  EXPECT_TRUE(std::ranges::any_of(requests, [](auto& q) { return q.method == "POST"; }));
  EXPECT_TRUE(wrong_name.requests().empty());
}

}  // namespace
}  // namespace tavren::test
