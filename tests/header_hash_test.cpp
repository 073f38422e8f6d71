/*
 * Tests the proof-of-work helpers against hand-worked values and against an external BLAKE3 tool.
 * target_from_bits turns a 32-bit compact value into a 32-byte target that reads most significant
 * byte first. put_nonce writes a nonce into a header buffer. header_hash hashes a header with a
 * tag in front, and meets_target compares a hash with a target. Each helper is checked on its own
 * with fixed expectations. The BLAKE3 tests compare the linked library with b3sum when that tool
 * is installed, and they report which SIMD width the library's dispatch picked on this machine.
 */
#include "pow/header_hash.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Internal to the library (blake3_impl.h); declared here so that test can ask
// which instruction set its dispatch chose.
extern "C" std::size_t blake3_simd_degree(void);

namespace tavren::pow {
namespace {

// Lower-case hex with the high nibble first, so hashes and targets print byte 0 first, matching
// the expected strings.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(TargetFromBits, WorkedValues) {
  const std::string zeros(64, '0');
  const std::string ones(64, 'f');
  // The top byte is the target's length in bytes and the low three bytes are the mantissa. So
  // 0x04123456 places 123456 one byte from the end, and 0x02123456 keeps only 1234. The mantissa's
  // top bit is dropped: 0x20FFFFFF gives 7fffff and 0x20800000 gives zero. An exponent past 0x20
  // saturates to all ones, and a mantissa shifted fully out gives zero.
  struct Case {
    std::uint32_t bits;
    std::string target;
  } cases[] = {
      {0x1D00FFFF, "00000000ffff0000000000000000000000000000000000000000000000000000"},
      {0x1E0FFFFF, "00000fffff000000000000000000000000000000000000000000000000000000"},
      {0x2000FFFF, "00ffff0000000000000000000000000000000000000000000000000000000000"},
      {0x207FFFFF, "7fffff0000000000000000000000000000000000000000000000000000000000"},
      {0x20FFFFFF, "7fffff0000000000000000000000000000000000000000000000000000000000"},
      {0x20800000, zeros},
      {0x21000000, ones},
      {0xFF000000, ones},
      {0x04123456, "0000000000000000000000000000000000000000000000000000000012345600"},
      {0x03123456, "0000000000000000000000000000000000000000000000000000000000123456"},
      {0x02123456, "0000000000000000000000000000000000000000000000000000000000001234"},
      {0x01123456, "0000000000000000000000000000000000000000000000000000000000000012"},
      {0x0100FFFF, zeros},
      {0x00123456, zeros},
  };
  for (const auto& c : cases) {
    // Streaming std::hex makes a failure print the bits in hex.
    EXPECT_EQ(hex(target_from_bits(c.bits)), c.target) << std::hex << c.bits;
  }
}

TEST(HeaderHash, WorkedExample) {
  std::vector<std::uint8_t> header(160, 0);
  // The expected bytes 08 down to 01 show that the nonce is stored little-endian at offset 152.
  put_nonce(header, 0x0102030405060708ull);
  const std::vector<std::uint8_t> nonce_bytes(header.begin() + 152, header.end());
  EXPECT_EQ(hex(nonce_bytes), "0807060504030201");
  EXPECT_EQ(hex(header_hash(header)),
            "3247c0d08e58ae6b7e24f7e9b8e1a167d8efe0f10913a8e4fd3166bdb748f464");
}

TEST(HeaderHash, BytesAfterTheNonceFieldAreHashed) {
  std::vector<std::uint8_t> header(200, 0);
  put_nonce(header, 7);
  const Hash before = header_hash(header);
  // Byte 199 lies past the 160 bytes of the worked example, so a changed hash shows that the whole
  // vector is hashed, not a fixed length.
  header[199] = 1;
  EXPECT_NE(header_hash(header), before);
  // Only bytes 152..159 are written by put_nonce.
  std::vector<std::uint8_t> marked(200, 0xAA);
  put_nonce(marked, 0);
  for (std::size_t i = 0; i < marked.size(); ++i) {
    EXPECT_EQ(marked[i], (i >= 152 && i < 160) ? 0 : 0xAA) << i;
  }
}

TEST(MeetsTarget, BigEndianComparison) {
  // Byte 0 is most significant and equality counts as meeting. greater_last loses only at byte 31.
  // smaller_first wins at byte 0 despite 0xFF after it, and greater_first loses at byte 0 despite
  // its smaller tail.
  Target target{};
  target.fill(0x80);
  Hash equal = target;
  Hash greater_last = target;
  greater_last[31] = 0x81;
  Hash smaller_first{};
  smaller_first.fill(0xFF);
  smaller_first[0] = 0x7F;
  Hash greater_first = target;
  greater_first[0] = 0x81;
  greater_first[31] = 0x00;
  EXPECT_TRUE(meets_target(equal, target));
  EXPECT_FALSE(meets_target(greater_last, target));
  EXPECT_TRUE(meets_target(smaller_first, target));
  EXPECT_FALSE(meets_target(greater_first, target));
  // The all-zero hash meets the zero target, and the all-ones target from 0x21000000 is met by any
  // hash.
  Target zero{};
  EXPECT_TRUE(meets_target(Hash{}, zero));
  EXPECT_TRUE(meets_target(greater_first, target_from_bits(0x21000000)));
}

// Debian's b3sum is an independent implementation: the tagged header hash and
// plain inputs around the block and chunk sizes must agree with it.
TEST(Blake3Library, AgreesWithB3sum) {
  // GTEST_SKIP returns from the test, so a machine without b3sum skips rather than fails.
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  std::mt19937 rng(20261216);
  // The directory name carries the process id, so concurrent runs do not write into each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("tavren_b3_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (std::size_t len : {0, 1, 63, 64, 65, 180, 1023, 1024, 1025, 2048, 5000, 70000}) {
    std::vector<std::uint8_t> data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto file = dir / ("in" + std::to_string(len));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    std::string cmd = "b3sum --no-names " + file.string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    // With --no-names b3sum prints only the digest, and its first 64 characters are the 32 bytes
    // in hex, which drops the newline.
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    std::string expected(buf);
    expected = expected.substr(0, 64);

    // The same bytes go through the library's incremental API, asking for a 32-byte output.
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, data.data(), data.size());
    std::uint8_t out[32];
    blake3_hasher_finalize(&h, out, 32);
    EXPECT_EQ(hex(out), expected) << "length " << len;

    // header_hash is BLAKE3 of the tag followed by the header.
    if (len >= HEADER_TAG.size()) {
      // header takes the bytes from offset 20 on. The tag then overwrites data's opening bytes and
      // the file is rewritten, so b3sum hashes the tag followed by the header while header_hash
      // receives only the header.
      std::vector<std::uint8_t> header(data.begin() + 20, data.end());
      std::copy(HEADER_TAG.begin(), HEADER_TAG.end(), data.begin());
      std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                   static_cast<std::streamsize>(data.size()));
      p = popen(cmd.c_str(), "r");
      ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
      pclose(p);
      EXPECT_EQ(hex(header_hash(header)), std::string(buf).substr(0, 64)) << "tagged, length " << len;
    }
  }
  std::filesystem::remove_all(dir);
}

// The library's run-time dispatch picks the widest instruction set this processor
// offers: 16 lanes means AVX-512.
TEST(Blake3Library, DispatchesToWidestInstructionSet) {
  const std::size_t degree = blake3_simd_degree();
  // __builtin_cpu_init prepares the feature data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  // The expected lanes are 16 with AVX-512F and AVX-512VL, 8 with AVX2, and otherwise at least
  // one.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
    EXPECT_EQ(degree, 16u) << "AVX-512 processor, but the library did not choose AVX-512";
  } else if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(degree, 8u);
  } else {
    EXPECT_GE(degree, 1u);
  }
  // Printed so the log shows the chosen width even when the test passes.
  std::printf("BLAKE3 SIMD degree on this processor: %zu lanes\n", degree);
}

}  // namespace
}  // namespace tavren::pow
