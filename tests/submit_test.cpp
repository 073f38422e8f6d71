/*
 * Tests the console lines printed for a found nonce and for each submit outcome, and the submit
 * request built from a mining job, a nonce and the launch configuration, down to its JSON
 * encoding.
 */
#include "mining/submit.h"

#include <gtest/gtest.h>

namespace tavren::mining {
namespace {

using Case = rpc::SubmitOutcome::Case;

TEST(SubmitLines, SolutionLine) {
  EXPECT_EQ(solution_line(0), "    [!] Valid nonce found! Nonce: 0\n");
  EXPECT_EQ(solution_line(9223372036854775807u), "    [!] Valid nonce found! Nonce: 9223372036854775807\n");
  // The last value is above the signed 64-bit maximum, so it checks that the nonce is printed as
  // an unsigned decimal.
  EXPECT_EQ(solution_line(18446744073709551614u), "    [!] Valid nonce found! Nonce: 18446744073709551614\n");
}

// Each outcome kind has its own fixed prefix, and the text follows unchanged, even when it is
// empty or holds a newline; AcceptedWithoutHash prints no text at all.
TEST(SubmitLines, OneVerdictLinePerOutcome) {
  struct Row {
    Case kind;
    std::string text;
    std::string line;
  } rows[] = {
      {Case::Accepted, "00ab", "    [+] Block Accepted! Hash: 00ab\n"},
      {Case::Accepted, "", "    [+] Block Accepted! Hash: \n"},
      {Case::Accepted, "a\nb", "    [+] Block Accepted! Hash: a\nb\n"},
      {Case::AcceptedWithoutHash, "", "    [+] Block Accepted!\n"},
      {Case::Rejected, "stale job", "    [-] Block Rejected: stale job\n"},
      {Case::Rejected, "", "    [-] Block Rejected: \n"},
      {Case::SendFailed,
       "error sending request for url (http://127.0.0.1:8545/v1/mining/submit): operation timed out",
       "    [-] Failed to submit: error sending request for url "
       "(http://127.0.0.1:8545/v1/mining/submit): operation timed out\n"},
  };
  for (const auto& r : rows) {
    // Only kind and text are set, so verdict_line depends on nothing else in the outcome.
    rpc::SubmitOutcome outcome;
    outcome.kind = r.kind;
    outcome.text = r.text;
    EXPECT_EQ(verdict_line(outcome), r.line);
  }
}

TEST(SubmitRequest, FilledFromJobNonceAndAddress) {
  // The job id holds a quote and a newline so that the encoding below must escape both; the job's
  // other numeric fields do not reach the request.
  MiningJob job{"j\"1\n", 3, 5000000000, 0x1D00FFFF, "ab", {}, {}};
  config::LaunchConfig config{"http://node", "TVRN_x", 1};
  const auto request = solution_request(job, 42, config);
  EXPECT_EQ(request, (rpc::MiningSubmitRequest{"j\"1\n", 42, "TVRN_x", "ab"}));
  // Fields come out in a fixed order, with the quote escaped as \" and the newline as \n.
  EXPECT_EQ(rpc::encode_submit_request(request),
            R"({"job_id":"j\"1\n","nonce":42,"miner_address":"TVRN_x","coinbase_blinding_hex":"ab"})");
}

}  // namespace
}  // namespace tavren::mining
