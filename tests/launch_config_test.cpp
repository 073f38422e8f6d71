#include "config/launch_config.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tavren::config {
namespace {

using Kind = ThreadsError::Kind;

TEST(ParseThreadCount, Grammar) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> value;
    Kind kind = Kind::Empty;
  } cases[] = {
      {"4", 4},
      {"+4", 4},
      {"0", 0},
      {"0004", 4},
      {"18446744073709551615", 18446744073709551615ull},
      {"+018446744073709551615", 18446744073709551615ull},
      {"", std::nullopt, Kind::Empty},
      {"+", std::nullopt, Kind::Empty},
      {"-", std::nullopt, Kind::InvalidDigit},
      {"-4", std::nullopt, Kind::InvalidDigit},
      {"4x", std::nullopt, Kind::InvalidDigit},
      {" 4", std::nullopt, Kind::InvalidDigit},
      {"4 ", std::nullopt, Kind::InvalidDigit},
      {"++4", std::nullopt, Kind::InvalidDigit},
      {"1_000", std::nullopt, Kind::InvalidDigit},
      {"\xD9\xA4", std::nullopt, Kind::InvalidDigit},  // ARABIC-INDIC DIGIT FOUR
      {"18446744073709551616", std::nullopt, Kind::PosOverflow},
      {"99999999999999999999999", std::nullopt, Kind::PosOverflow},
      {"99999999999999999999999x", std::nullopt, Kind::InvalidDigit},
  };
  for (const auto& c : cases) {
    auto r = parse_thread_count(c.text);
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.value) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
  }
}

TEST(ThreadsError, DescriptionNamesTheKind) {
  EXPECT_NE(ThreadsError{Kind::Empty}.debug_description().find("empty"), std::string::npos);
  EXPECT_NE(ThreadsError{Kind::InvalidDigit}.debug_description().find("invalid digit"), std::string::npos);
  EXPECT_NE(ThreadsError{Kind::PosOverflow}.debug_description().find("too large"), std::string::npos);
  EXPECT_NE(ThreadsError{Kind::GpuOverflow}.debug_description().find("--gpu"), std::string::npos);
}

std::vector<std::string> argv(std::initializer_list<std::string> rest) {
  std::vector<std::string> out{"tavren-miner"};
  out.insert(out.end(), rest);
  return out;
}

TEST(ScanArguments, OptionsAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::string node, address;
    std::uint64_t threads;
    bool gpu;
  } cases[] = {
      {argv({}), "http://127.0.0.1:8545", "", 6, false},
      {argv({"--node", "a", "--node", "b"}), "b", "", 6, false},
      {argv({"--node", "--gpu"}), "--gpu", "", 6, false},
      {argv({"--address", "--threads"}), "http://127.0.0.1:8545", "--threads", 6, false},
      {argv({"--node=x", "-n", "--NODE", "x"}), "http://127.0.0.1:8545", "", 6, false},
      {argv({"--gpu", "--gpu", "--threads", "2"}), "http://127.0.0.1:8545", "", 2, true},
      {argv({"--address", " TVRN_a "}), "http://127.0.0.1:8545", " TVRN_a ", 6, false},
      {argv({"--threads", "+0", "--address", ""}), "http://127.0.0.1:8545", "", 0, false},
  };
  for (const auto& c : cases) {
    auto r = scan_arguments(c.args, 6);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->node_url, c.node);
    EXPECT_EQ(r->payout_address, c.address);
    EXPECT_EQ(r->worker_threads, c.threads);
    EXPECT_EQ(r->gpu, c.gpu);
  }
}

TEST(ScanArguments, FirstFailureWins) {
  // An invalid count before a missing value is the one reported.
  auto r = scan_arguments(argv({"--threads", "x", "--node"}), 2);
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<ThreadsError>(r.error()));
  for (std::string option : {"--node", "--address", "--threads"}) {
    auto m = scan_arguments(argv({"--threads", "3", option}), 2);
    ASSERT_FALSE(m.has_value());
    ASSERT_TRUE(std::holds_alternative<MissingValue>(m.error()));
    EXPECT_EQ(std::get<MissingValue>(m.error()).option, option);
  }
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "abc"},
      {" \t abc \r", "abc"},
      {"a b\tc", "a b\tc"},
      {"\xC2\xA0TVRN_x\xE2\x80\x83", "TVRN_x"},      // NO-BREAK SPACE, EM SPACE
      {"\xE3\x80\x80x\xE2\x80\xA8", "x"},           // IDEOGRAPHIC SPACE, LINE SEPARATOR
      {"\x0B\x0C\xC2\x85x\x1C", "x\x1C"},           // VT, FF, NEL; U+001C is not White_Space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},           // ZERO WIDTH SPACE is not White_Space
      {" \xFF x \xFF ", "\xFF x \xFF"},              // invalid UTF-8 stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(LaunchSummary, ColumnsAndAddressMark) {
  LaunchConfig config{"http://n:1", "TVRN_0123456789abcdef", 12, CPU_ENGINE_LABEL};
  EXPECT_EQ(format_launch_summary(config),
            " Node RPC Target: http://n:1\n"
            " Payout Address:  TVRN_0123456789a...\n"
            " Compute Engine:  Multi-Core CPU SIMD\n"
            " Worker Threads:  12\n" +
                std::string(80, '=') + "\n\n");
  config.payout_address = "TVRN_x";  // shorter than the 16-byte mark: shown whole
  EXPECT_NE(format_launch_summary(config).find(" Payout Address:  TVRN_x...\n"), std::string::npos);
  config.payout_address = "TVRN_0123456789\xC3\xA9xyz";  // é straddles byte 16
  EXPECT_NE(format_launch_summary(config).find(" Payout Address:  TVRN_0123456789...\n"),
            std::string::npos);
}

TEST(LaunchSummary, PasswordIsMasked) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://127.0.0.1:8545", "http://127.0.0.1:8545"},
      {"http://user:secret@host:1/p", "http://user:****@host:1/p"},
      {"https://user:p%40ss@127.0.0.1:8545/", "https://user:****@127.0.0.1:8545/"},
      {"http://a:b@c@host/", "http://a:****@host/"},  // the last "@" ends the user-info
      {"http://user@host/", "http://user@host/"},      // no password
      {"http://user:@host/", "http://user:@host/"},    // empty password
      {"http:\\\\u:pw@host", "http:\\\\u:****@host"},
      {"http://host/path?x=a:b@c", "http://host/path?x=a:b@c"},  // not in the authority
      {"http://host#u:p@x", "http://host#u:p@x"},
      {"127.0.0.1:8545", "127.0.0.1:8545"},
      {"u:p@host", "u:p@host"},  // no authority: an opaque path, not credentials
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url_password(c.in), c.out) << c.in;
  LaunchConfig config{"http://miner:hunter2@node:8545", "TVRN_x", 1, CPU_ENGINE_LABEL};
  const std::string summary = format_launch_summary(config);
  EXPECT_EQ(summary.find("hunter2"), std::string::npos);
  EXPECT_TRUE(summary.starts_with(" Node RPC Target: http://miner:****@node:8545\n"));
}

// A scripted console: answers from a queue, output captured, exits as exceptions.
struct Exited {
  int status;
};
class FakeConsole : public platform::Console {
 public:
  explicit FakeConsole(std::deque<std::optional<std::string>> answers) : answers_(std::move(answers)) {}
  void write_out(std::string_view t) override { out += t; }
  void write_err(std::string_view t) override { err += t; }
  bool flush_out() override {
    flushes_before_read.push_back(out.size());
    return true;
  }
  std::optional<std::string> read_line() override {
    reads_at.push_back(out.size());
    if (answers_.empty()) return std::nullopt;
    auto a = answers_.front();
    answers_.pop_front();
    return a;
  }
  [[noreturn]] void exit(int status) override { throw Exited{status}; }
  [[noreturn]] void fatal(std::string_view m) override {
    err += std::string(m) + "\n";
    throw Exited{-1};
  }
  std::string out, err;
  std::vector<std::size_t> flushes_before_read, reads_at;

 private:
  std::deque<std::optional<std::string>> answers_;
};

const std::string kDialogue =
    "No command-line arguments provided. Interactive Launch Mode:\n\n"
    "Node RPC Target: [Default: " + std::string(EXPLORER_NODE_URL) + "]\n"
    "Enter Node URL (press Enter for default): "
    "\nMiner Payout Address: [Default: " + std::string(DEFAULT_PAYOUT_ADDRESS.substr(0, 16)) + "...]\n"
    "Enter TVRN Address (press Enter for default): \n";

TEST(ResolveLaunchConfig, DialogueDefaultsAndAnswers) {
  struct Case {
    std::vector<std::string> args;
    std::deque<std::optional<std::string>> answers;
    std::string node, address;
  } cases[] = {
      {argv({}), {"", ""}, std::string(EXPLORER_NODE_URL), std::string(DEFAULT_PAYOUT_ADDRESS)},
      {argv({}), {std::nullopt, std::nullopt}, std::string(EXPLORER_NODE_URL),
       std::string(DEFAULT_PAYOUT_ADDRESS)},
      {argv({"--node", "http://cli"}), {"", ""}, std::string(EXPLORER_NODE_URL),
       std::string(DEFAULT_PAYOUT_ADDRESS)},
      {argv({"--node", "http://cli", "--address", ""}), {" http://typed \r", "\t TVRN_typed  "},
       "http://typed", "TVRN_typed"},
  };
  for (auto& c : cases) {
    FakeConsole console(c.answers);
    auto r = resolve_launch_config(c.args, console, 3);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->node_url, c.node);
    EXPECT_EQ(r->payout_address, c.address);
    EXPECT_EQ(r->worker_threads, 3u);
    EXPECT_EQ(r->engine_label, CPU_ENGINE_LABEL);
    EXPECT_EQ(console.out, kDialogue);
    EXPECT_EQ(console.err, "");
    // Each prompt is flushed before its read, and the read follows the prompt.
    ASSERT_EQ(console.reads_at.size(), 2u);
    EXPECT_EQ(console.flushes_before_read, console.reads_at);
  }
}

TEST(ResolveLaunchConfig, NoDialogueWithAnAddress) {
  FakeConsole console({});
  auto r = resolve_launch_config(argv({"--address", "TVRN_"}), console, 5);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->node_url, "http://127.0.0.1:8545");
  EXPECT_EQ(r->worker_threads, 5u);
  EXPECT_EQ(console.out, "");
  EXPECT_TRUE(console.reads_at.empty());
}

TEST(ResolveLaunchConfig, AddressCheck) {
  for (std::string bad : {"tvrn_x", "TVRN", "TVRNx", " TVRN_x", "xTVRN_"}) {
    FakeConsole console({"anything"});
    try {
      (void)resolve_launch_config(argv({"--address", bad}), console, 1);
      FAIL() << "accepted " << bad;
    } catch (const Exited& e) {
      EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(console.err,
              "Error: Valid MAYO-3 miner address required (TVRN_...).\nPress Enter to exit...\n");
    EXPECT_EQ(console.reads_at.size(), 1u);
  }
  // The typed answer is trimmed before the check; the option value is not.
  FakeConsole typed({"", " TVRN_x"});
  EXPECT_TRUE(resolve_launch_config(argv({}), typed, 1).has_value());
}

TEST(ResolveLaunchConfig, GpuRule) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t threads;
  } cases[] = {
      {argv({"--address", "TVRN_", "--threads", "0", "--gpu"}), 16},
      {argv({"--address", "TVRN_", "--threads", "8", "--gpu"}), 16},
      {argv({"--address", "TVRN_", "--threads", "9", "--gpu"}), 18},
      {argv({"--address", "TVRN_", "--gpu", "--threads", "12"}), 24},
      {argv({"--address", "TVRN_", "--gpu", "--threads", "2"}), 16},
      {argv({"--address", "TVRN_", "--threads", "2", "--gpu"}), 16},
      {argv({"--address", "TVRN_", "--threads", "9223372036854775807", "--gpu"}),
       18446744073709551614ull},
      {argv({"--address", "TVRN_", "--threads", "0"}), 0},
  };
  for (auto& c : cases) {
    FakeConsole console({});
    auto r = resolve_launch_config(c.args, console, 4);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->worker_threads, c.threads);
  }
  FakeConsole console({});
  auto over = resolve_launch_config(
      argv({"--address", "TVRN_", "--threads", "9223372036854775808", "--gpu"}), console, 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, Kind::GpuOverflow);
}

TEST(ResolveLaunchConfig, MissingValueIsFatal) {
  FakeConsole console({});
  try {
    (void)resolve_launch_config(argv({"--gpu", "--address"}), console, 1);
    FAIL();
  } catch (const Exited& e) {
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(console.err, "Missing --address value\n");
  EXPECT_EQ(console.out, "");
}

}  // namespace
}  // namespace tavren::config
