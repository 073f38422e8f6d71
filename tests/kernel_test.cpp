// Every search kernel against the straightforward path: put_nonce + header_hash +
// meets_target on each nonce in ascending order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/console.h"
#include "pow/header_hash.h"
#include "pow/kernel.h"
#include "pow/scan.h"

namespace tavren::pow {
namespace {

constexpr std::uint64_t kMaxNonce = ~std::uint64_t{0};

std::vector<std::uint8_t> random_header(std::size_t len, std::mt19937_64& rng) {
  std::vector<std::uint8_t> header(len);
  for (auto& b : header) b = static_cast<std::uint8_t>(rng());
  return header;
}

Target plus_one(Target t) {
  for (int i = 31; i >= 0 && ++t[i] == 0; --i) {
  }
  return t;
}

Target minus_one(Target t) {
  for (int i = 31; i >= 0 && t[i]-- == 0; --i) {
  }
  return t;
}

// Reference hashes of the nonces first, first + 1, ... (as many as `count`).
std::vector<Hash> reference_hashes(std::vector<std::uint8_t> header, std::uint64_t first,
                                   std::uint64_t count) {
  std::vector<Hash> hashes;
  for (std::uint64_t i = 0; i < count; ++i) {
    put_nonce(header, first + i);
    hashes.push_back(header_hash(header));
  }
  return hashes;
}

std::optional<std::uint64_t> reference_scan(const std::vector<Hash>& hashes, std::uint64_t first,
                                            std::uint32_t count, const Target& target) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (meets_target(hashes[i], target)) return first + i;
  }
  return std::nullopt;
}

class KernelTest : public ::testing::TestWithParam<KernelId> {
 protected:
  void SetUp() override {
    if (!kernel_supported(GetParam())) {
      GTEST_SKIP() << kernel_by_id(GetParam()).name << " is not supported on this processor";
    }
  }
  const Kernel& kernel() const { return kernel_by_id(GetParam()); }
};

// Lengths around the block and chunk boundaries of tag + header: the nonce block
// is the last one up to 172 bytes, a block starts at 173 and 237, the only chunk
// is full at 1004, a second chunk starts at 1005, a third at 2029.
constexpr std::size_t kHeaderLengths[] = {160,  161,  165,  171,  172,  173,  200,  236,  237,
                                          300,  1003, 1004, 1005, 1006, 1023, 1024, 1025, 2028,
                                          2029, 2048, 2100};

TEST_P(KernelTest, RandomJobsMatchTheReference) {
  std::mt19937_64 rng(0x5EED0007u + static_cast<unsigned>(GetParam()));
  for (std::size_t len : kHeaderLengths) {
    const auto header = random_header(len, rng);
    // Starts: the low word about to carry into the high word, a high word other
    // than 0, the top of the nonce space (the run ends at 2^64 - 1), anywhere.
    const std::uint32_t count = 1 + static_cast<std::uint32_t>(rng() % 90);
    const std::uint64_t starts[] = {0,
                                    0xFFFFFFFFu - rng() % 40,
                                    (std::uint64_t{5} << 32) | 0xFFFFFFF0u,
                                    kMaxNonce - count + 1,
                                    rng() & 0x7FFFFFFFFFFFFFFFu};
    for (std::uint64_t first : starts) {
      SCOPED_TRACE("header length " + std::to_string(len) + ", first " + std::to_string(first) +
                   ", count " + std::to_string(count));
      // Hashes a little past the run too: a winner just outside it must not be
      // reported.
      const std::uint64_t extra = std::min<std::uint64_t>(40, kMaxNonce - (first + count - 1));
      const auto hashes = reference_hashes(header, first, count + extra);
      const Hash lowest_in_run = *std::min_element(hashes.begin(), hashes.begin() + count);
      const Hash lowest_overall = *std::min_element(hashes.begin(), hashes.end());
      Target all_ones;
      all_ones.fill(0xFF);
      const Target targets[] = {lowest_in_run,
                                plus_one(lowest_in_run),
                                minus_one(lowest_in_run),
                                lowest_overall,
                                hashes[count / 2],
                                all_ones,
                                Target{}};
      for (const Target& target : targets) {
        NonceScanner scanner(header, target, kernel());
        EXPECT_EQ(scanner.scan(first, count), reference_scan(hashes, first, count, target));
      }
    }
  }
}

// One scanner asked run after run, as a worker does, across a carry into the
// high nonce word; targets that let about one candidate in 2^7 and 2^11 through
// give winners anywhere in a batch, and prefixes that need the full comparison.
TEST_P(KernelTest, ConsecutiveRunsMatchTheReference) {
  std::mt19937_64 rng(0xC0FFEEu + static_cast<unsigned>(GetParam()));
  for (std::size_t len : {std::size_t{160}, std::size_t{172}, std::size_t{1100}}) {
    const auto header = random_header(len, rng);
    const std::uint64_t first = 0x1FFFFFF00u;
    const std::uint32_t total = 600;
    const auto hashes = reference_hashes(header, first, total);
    for (int zero_bits : {7, 11}) {
      Target target;
      target.fill(0xFF);
      std::fill(target.begin(), target.begin() + zero_bits / 8, 0);
      target[zero_bits / 8] = static_cast<std::uint8_t>(0xFF >> (zero_bits % 8));
      NonceScanner scanner(header, target, kernel());
      std::uint32_t done = 0;
      while (done < total) {
        const std::uint32_t run = std::min<std::uint32_t>(total - done, 1 + rng() % 70);
        std::vector<Hash> run_hashes(hashes.begin() + done, hashes.begin() + done + run);
        SCOPED_TRACE("length " + std::to_string(len) + ", run at " + std::to_string(done));
        EXPECT_EQ(scanner.scan(first + done, run),
                  reference_scan(run_hashes, first + done, run, target));
        done += run;
      }
    }
  }
}

TEST_P(KernelTest, PassesTheStartUpSelfCheck) { EXPECT_TRUE(kernel_matches_reference(kernel())); }

INSTANTIATE_TEST_SUITE_P(AllKernels, KernelTest,
                         ::testing::Values(KernelId::portable, KernelId::sse41, KernelId::avx2,
                                           KernelId::avx512, KernelId::avx512_gen),
                         [](const auto& info) {
                           std::string name(kernel_by_id(info.param).name);
                           std::erase_if(name, [](char c) { return c == '.' || c == '-'; });
                           return name;
                         });

TEST(KernelDispatch, ChoosesASupportedKernelAndTakesOverrides) {
  EXPECT_TRUE(kernel_supported(KernelId::portable));
  EXPECT_TRUE(kernel_supported(best_kernel().id));
  const KernelId before = active_kernel().id;
  for (const Kernel& k : all_kernels()) {
    EXPECT_EQ(set_active_kernel(k.id), kernel_supported(k.id)) << k.name;
    if (kernel_supported(k.id)) {
      EXPECT_EQ(active_kernel().id, k.id);
    }
  }
  ASSERT_TRUE(set_active_kernel(before));
}

// A kernel that only ever flags too much costs time, not results: the full
// comparison decides. One that misses winners must be caught.
std::uint32_t flags_every_candidate(const KernelJob&, std::uint32_t, std::uint32_t) { return 0; }
std::uint32_t flags_nothing(const KernelJob&, std::uint32_t, std::uint32_t count) { return count; }

class CapturingConsole : public platform::Console {
 public:
  void write_out(std::string_view t) override { out += t; }
  void write_err(std::string_view t) override { err += t; }
  bool flush_out() override { return true; }
  std::optional<std::string> read_line() override { return std::nullopt; }
  [[noreturn]] void exit(int) override { std::abort(); }
  [[noreturn]] void fatal(std::string_view) override { std::abort(); }
  std::string out, err;
};

TEST(KernelSelfCheck, FallsBackToPortableWhenTheKernelMissesWinners) {
  const KernelId before = active_kernel().id;
  const Kernel over_eager{KernelId::avx512, "over-eager", &flags_every_candidate};
  const Kernel blind{KernelId::avx512, "blind", &flags_nothing};
  EXPECT_TRUE(kernel_matches_reference(over_eager));
  EXPECT_FALSE(kernel_matches_reference(blind));

  CapturingConsole console;
  EXPECT_EQ(&select_kernel_with_self_check(active_kernel(), console), &active_kernel());
  EXPECT_EQ(console.err, "");

  EXPECT_EQ(select_kernel_with_self_check(blind, console).id, KernelId::portable);
  EXPECT_EQ(active_kernel().id, KernelId::portable);
  EXPECT_EQ(console.err,
            "Warning: the blind search kernel disagrees with the reference hash; using the "
            "portable kernel\n");
  EXPECT_EQ(console.out, "");
  ASSERT_TRUE(set_active_kernel(before));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The committed assembly is what the committed generator writes.
TEST(GeneratedKernel, MatchesItsGenerator) {
  namespace fs = std::filesystem;
  if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const fs::path source(TAVREN_SOURCE_DIR);
  const fs::path out = fs::temp_directory_path() / ("tavren_gen_" + std::to_string(std::random_device{}()));
  fs::create_directories(out);
  const std::string command = "python3 \"" + (source / "tools/gen_kernel_avx512.py").string() +
                              "\" --outdir \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"kernel_avx512_gen_posix.S", "kernel_avx512_gen_windows.S"}) {
    const std::string fresh = read_file(out / name);
    EXPECT_FALSE(fresh.empty()) << name;
    EXPECT_TRUE(fresh == read_file(source / "src/pow" / name))
        << name << " differs from the generator's output: re-run tools/gen_kernel_avx512.py";
  }
  fs::remove_all(out);
}

}  // namespace
}  // namespace tavren::pow
