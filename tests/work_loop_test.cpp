/*
 * Tests how the mining work loop turns a node's work response into miner-side output. It checks
 * the announcement line, with the reward in whole TVRN rounded down, and the job record make_job
 * builds, with the header decoded from hex and the target taken from the bits. It also checks the
 * errors for a header that is not hex and the line printed for a header too short to hold a nonce.
 */
#include "mining/work_loop.h"

#include <gtest/gtest.h>

namespace tavren::mining {
namespace {

// Builds one fixed response: job id "job-7", height 42, bits 0x1D00FFFF and blinding "b1". Only
// the header hex and the reward vary from test to test.
rpc::MiningWorkResponse work(std::string header_hex, std::uint64_t reward = 5000000000) {
  return {"job-7", 42, 0x1D00FFFF, std::move(header_hex), reward, "b1"};
}

TEST(Announcement, RewardInWholeTvrnRoundedDown) {
  struct Case {
    std::uint64_t reward;
    std::string shown;
  } cases[] = {
      {5000000000, "50"}, {12345678901, "123"}, {99999999, "0"}, {0, "0"},
      {18446744073709551615u, "184467440737"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announcement(work("", c.reward)),
              "\n[*] New Job Received! Height: 42 | Job ID: job-7 | Reward: " + c.shown + " TVRN\n");
  }
}

TEST(MakeJob, CarriesTheRecordWithDecodedHeaderAndTarget) {
  auto job = make_job(work("0A0b"));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->job_id, "job-7");
  EXPECT_EQ(job->height, 42u);
  EXPECT_EQ(job->expected_reward, 5000000000u);
  EXPECT_EQ(job->target_bits, 0x1D00FFFFu);
  EXPECT_EQ(job->coinbase_blinding_hex, "b1");
  EXPECT_EQ(job->header, (std::vector<std::uint8_t>{0x0A, 0x0B}));
  EXPECT_EQ(job->target, pow::target_from_bits(0x1D00FFFF));
}

TEST(MakeJob, HeaderThatIsNotHex) {
  // "abc" fails on its odd length before any digit is read, while "0g" reaches the digit check and
  // names the bad character and its index.
  auto odd = make_job(work("abc"));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().debug_description(), "OddLength");
  auto bad = make_job(work("0g"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().debug_description(), "InvalidHexCharacter { c: 'g', index: 1 }");
}

TEST(ShortHeaderLine, NamesJobAndLength) {
  // 318 zero characters decode to 159 bytes, one byte short of the 160 that the line says are
  // needed.
  auto job = make_job(work(std::string(2 * 159, '0')));
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(short_header_line(*job),
            "Job job-7: the header is 159 bytes, too short for a nonce (160 needed); not searched\n");
}

}  // namespace
}  // namespace tavren::mining
