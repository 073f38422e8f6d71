// TLS through Schannel against a node with a certificate from a test root. The
// node runs outside this process (the host-side Wine harness starts it) and is
// named by the environment:
//   TAVREN_TLS_TEST_URL             https://localhost:<port>, a certificate for localhost
//   TAVREN_TLS_TEST_WRONG_NAME_URL  https://localhost:<port>, a certificate for another name
//   TAVREN_TLS_TEST_ROOT            the PEM file of the root that signed both
// Without them there is no node to talk to and the tests are skipped.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rpc/node_client.h"
#include "support/async_run.h"

namespace tavren::test {
namespace {

using rpc::NodeClient;
using rpc::SubmitOutcome;
using rpc::WorkFetchOutcome;

std::string from_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

class WindowsTls : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = from_env("TAVREN_TLS_TEST_URL");
    wrong_name_url_ = from_env("TAVREN_TLS_TEST_WRONG_NAME_URL");
    const std::string root_path = from_env("TAVREN_TLS_TEST_ROOT");
    if (url_.empty() || root_path.empty()) GTEST_SKIP() << "no TLS test node named in the environment";
    std::ifstream in(root_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    root_pem_ = text.str();
    ASSERT_FALSE(root_pem_.empty()) << root_path;
  }
  void TearDown() override {
    runtime_.stop();
    runtime_.join();
  }

  std::shared_ptr<NodeClient> client(bool with_test_root) {
    auto built = with_test_root ? NodeClient::build_with_extra_root(runtime_.get_executor(), root_pem_)
                                : NodeClient::build(runtime_.get_executor());
    EXPECT_TRUE(built.has_value()) << built.error().description;
    return built ? *built : nullptr;
  }

  static rpc::MiningSubmitRequest submission() {
    return rpc::MiningSubmitRequest{.job_id = "j1", .nonce = 42, .miner_address = "TVRN_x",
                                    .coinbase_blinding_hex = "ab"};
  }

  std::string url_, wrong_name_url_, root_pem_;
  boost::asio::thread_pool runtime_{2};
};

TEST_F(WindowsTls, TestRootIsTrustedOnlyWhenGiven) {
  auto testing = client(true);
  ASSERT_TRUE(testing);
  WorkFetchOutcome work = run_to_end(testing->fetch_work(url_, "TVRN_x"));
  EXPECT_EQ(work.kind, WorkFetchOutcome::Case::Work);
  EXPECT_EQ(work.work.job_id, "j1");
  SubmitOutcome accepted = run_to_end(testing->post_solution(url_, submission()));
  EXPECT_EQ(accepted.kind, SubmitOutcome::Case::Accepted) << accepted.text;
  EXPECT_EQ(accepted.text, "tls-hash");

  // The built-in roots alone do not know the test root, whatever the system's
  // certificate store says.
  auto product = client(false);
  ASSERT_TRUE(product);
  EXPECT_EQ(run_to_end(product->fetch_work(url_, "TVRN_x")).kind, WorkFetchOutcome::Case::SendFailed);
  SubmitOutcome refused = run_to_end(product->post_solution(url_, submission()));
  EXPECT_EQ(refused.kind, SubmitOutcome::Case::SendFailed);
  EXPECT_TRUE(refused.text.starts_with("error sending request for url (" + url_ + "/v1/mining/submit): "))
      << refused.text;
}

TEST_F(WindowsTls, WrongHostNameIsRefused) {
  if (wrong_name_url_.empty()) GTEST_SKIP() << "no wrong-name node named in the environment";
  auto testing = client(true);
  ASSERT_TRUE(testing);
  EXPECT_EQ(run_to_end(testing->fetch_work(wrong_name_url_, "TVRN_x")).kind, WorkFetchOutcome::Case::SendFailed);
}

}  // namespace
}  // namespace tavren::test
