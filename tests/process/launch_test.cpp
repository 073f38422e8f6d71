// The miner as a process: banner, summary, the launch dialogue, the address check,
// "Error: " reports and the fatal paths.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "main/banner.h"
#include "support/process_runner.h"

namespace tavren::test {
namespace {

using namespace std::chrono_literals;

const std::string kMiner = TAVREN_MINER_PATH;
const std::string kBanner(BANNER);
const std::string kRule(80, '=');

std::string summary(const std::string& node, const std::string& mark, const std::string& engine,
                    const std::string& threads) {
  return " Node RPC Target: " + node + "\n Payout Address:  " + mark + "...\n Compute Engine:  " +
         engine + "\n Worker Threads:  " + threads + "\n" + kRule + "\n\n";
}

// Starts the miner, waits for its summary, then ends it: the miner itself never
// ends on its own once it mines.
ProcessResult run_until_summary(std::vector<std::string> args, StdinMode stdin_mode = StdinMode::Closed,
                                std::string stdin_text = "") {
  ProcessOptions options;
  options.args = std::move(args);
  options.stdin_mode = stdin_mode;
  options.stdin_text = std::move(stdin_text);
  ChildProcess child(kMiner, options);
  EXPECT_TRUE(child.wait_for_out(kRule + "\n\n", 10s) || !child.running());
  std::this_thread::sleep_for(50ms);
  return child.kill();
}

TEST(LaunchProcess, BannerIsThreeLinesOf80) {
  ASSERT_EQ(kBanner.size(), 3u * 81u);
  EXPECT_EQ(kBanner.substr(81, 81),
            std::string(13, ' ') + "TAVREN TALVERIN MULTI-THREADED PoW MINER v1.0" + std::string(22, ' ') + "\n");
}

TEST(LaunchProcess, InvalidThreadsValue) {
  for (std::string value : {"4x", "", "-4", " 4", "18446744073709551616", "+"}) {
    auto r = run_process(kMiner, {.args = {"--address", "TVRN_x", "--threads", value}});
    ASSERT_TRUE(r.exited) << value;
    EXPECT_EQ(r.exit_status, 1) << value;
    EXPECT_EQ(r.out, kBanner) << value;
    ASSERT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
  }
  // No prompt runs after the error either: the scan stops at the bad value.
  auto r = run_process(kMiner, {.args = {"--threads", "4x", "--node"}});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kBanner);
}

TEST(LaunchProcess, ThreadsAndGpuSummary) {
  struct Case {
    std::vector<std::string> args;
    std::string engine, threads;
  } cases[] = {
      {{"--address", "TVRN_x", "--threads", "3", "--gpu"}, "GPU Accelerated (DirectCompute / OpenCL Mode)", "16"},
      {{"--address", "TVRN_x", "--threads", "+4"}, "Multi-Core CPU SIMD", "4"},
      {{"--address", "TVRN_x", "--threads", "0"}, "Multi-Core CPU SIMD", "0"},
      {{"--gpu", "--address", "TVRN_x", "--threads", "9"}, "GPU Accelerated (DirectCompute / OpenCL Mode)", "18"},
      {{"--address", "TVRN_x", "--threads", "18446744073709551615"}, "Multi-Core CPU SIMD", "18446744073709551615"},
  };
  for (auto& c : cases) {
    auto r = run_until_summary(c.args);
    EXPECT_EQ(r.out, kBanner + summary("http://127.0.0.1:8545", "TVRN_x", c.engine, c.threads));
    EXPECT_EQ(r.err, "");
  }
  auto over = run_process(kMiner, {.args = {"--address", "TVRN_x", "--threads", "9223372036854775808", "--gpu"}});
  EXPECT_EQ(over.exit_status, 1);
  EXPECT_EQ(over.out, kBanner);
  EXPECT_TRUE(over.err.starts_with("Error: ")) << over.err;
}

TEST(LaunchProcess, MissingValues) {
  for (std::string option : {"--node", "--address", "--threads"}) {
    auto r = run_process(kMiner, {.args = {"--gpu", option}});
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.exit_status, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_NE(r.err.find("Missing " + option + " value"), std::string::npos) << r.err;
  }
}

TEST(LaunchProcess, AddressCheckWaitsForEnter) {
  const std::string lines =
      "Error: Valid MAYO-3 miner address required (TVRN_...).\nPress Enter to exit...\n";
  // At end of input it exits at once.
  auto closed = run_process(kMiner, {.args = {"--address", "tvrn_x"}}, 5s);
  EXPECT_FALSE(closed.timed_out);
  EXPECT_EQ(closed.exit_status, 1);
  EXPECT_EQ(closed.out, kBanner);
  EXPECT_EQ(closed.err, lines);

  // With input open it waits for one line.
  ChildProcess child(kMiner, {.args = {"--address", " TVRN_x"}, .stdin_mode = StdinMode::Open});
  ASSERT_TRUE(child.wait_for([&](auto&, auto& err) { return err == lines; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(child.running());
  child.write_stdin("\n");
  auto r = child.wait(5s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 1);
}

TEST(LaunchProcess, InteractiveDialogue) {
  const std::string explorer = TAVREN_EXPLORER_NODE_URL;
  const std::string address = TAVREN_DEFAULT_PAYOUT_ADDRESS;
  const std::string dialogue =
      "No command-line arguments provided. Interactive Launch Mode:\n\n"
      "Node RPC Target: [Default: " + explorer + "]\n"
      "Enter Node URL (press Enter for default): \n"
      "Miner Payout Address: [Default: " + address.substr(0, 16) + "...]\n"
      "Enter TVRN Address (press Enter for default): \n";
  struct Case {
    std::vector<std::string> args;
    StdinMode mode;
    std::string input, node, mark;
  } cases[] = {
      {{}, StdinMode::Text, "\n\n", explorer, address.substr(0, 16)},
      {{}, StdinMode::Closed, "", explorer, address.substr(0, 16)},
      {{"--node", "http://cli:1", "--threads", "2"}, StdinMode::Text, "\t http://typed:2 \r\n  TVRN_abc\r\n",
       "http://typed:2", "TVRN_abc"},
      {{"--address", ""}, StdinMode::Text, "\nTVRN_0123456789abcdef\n", explorer, "TVRN_0123456789a"},
  };
  for (auto& c : cases) {
    auto r = run_until_summary(c.args, c.mode, c.input);
    const std::string threads = c.args.size() > 2 ? "2" : "";
    ASSERT_TRUE(r.out.starts_with(kBanner + dialogue)) << r.out;
    const std::string rest = r.out.substr(kBanner.size() + dialogue.size());
    EXPECT_TRUE(rest.starts_with(" Node RPC Target: " + c.node + "\n Payout Address:  " + c.mark + "...\n"))
        << rest;
    EXPECT_EQ(r.err, "");
  }
}

TEST(LaunchProcess, PromptHasNoLineFeedAndIsFlushedBeforeReading) {
  ChildProcess child(kMiner, {.stdin_mode = StdinMode::Open});
  ASSERT_TRUE(child.wait_for_out("Enter Node URL (press Enter for default): ", 5s));
  EXPECT_TRUE(child.out().ends_with("Enter Node URL (press Enter for default): "));
  child.write_stdin("\n");
  ASSERT_TRUE(child.wait_for_out("Enter TVRN Address (press Enter for default): ", 5s));
  EXPECT_TRUE(child.out().ends_with("Enter TVRN Address (press Enter for default): "));
  child.write_stdin("bad\n");
  ASSERT_TRUE(child.wait_for([](auto&, auto& err) { return err.find("Press Enter") != std::string::npos; }, 5s));
  child.close_stdin();
  auto r = child.wait(5s);
  EXPECT_EQ(r.exit_status, 1);
}

TEST(LaunchProcess, ClosedStdoutIsAFatalFaultNamingTheStream) {
  ProcessOptions options{.args = {"--address", "TVRN_x", "--threads", "0"}};
  options.close_stdout_early = true;
  auto r = run_process(kMiner, options, 10s);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("stdout"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tavren::test
