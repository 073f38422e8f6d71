// The miner's one HTTP client: a GET for work and a POST for solutions, each
// ending in an outcome value. It prints nothing and never retries; the callers
// decide what is shown and when to ask again.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "rpc/records.h"

namespace tavren::platform {
class HttpTransport;
}

namespace tavren::rpc {

// The limit on each whole request, from sending to the last body byte.
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{3000};

struct WorkFetchOutcome {
  enum class Case { Work, SendFailed, StatusNotSuccess, BodyRejected };
  Case kind;
  MiningWorkResponse work;  // meaningful for Work only
};

struct SubmitOutcome {
  enum class Case { Accepted, AcceptedWithoutHash, Rejected, SendFailed };
  Case kind;
  // block_hash for Accepted, the decoded body for Rejected, error_text for
  // SendFailed; empty for AcceptedWithoutHash.
  std::string text;
};

struct ClientBuildError {
  std::string description;  // one line, printed after "Error: "
};

class NodeClient {
 public:
  // runtime = the run time's thread pool executor; curl's connection work runs there.
  static std::expected<std::shared_ptr<NodeClient>, ClientBuildError> build(
      boost::asio::any_io_executor runtime);
  // Tests only: an extra trusted root (PEM). The product never calls this; no
  // environment variable or flag reaches it.
  static std::expected<std::shared_ptr<NodeClient>, ClientBuildError> build_with_extra_root(
      boost::asio::any_io_executor runtime, std::string extra_root_pem);

  // Awaited from a coroutine on any executor; the outcome is delivered back on the
  // awaiting coroutine's executor. The client must outlive the call.
  boost::asio::awaitable<WorkFetchOutcome> fetch_work(std::string node_url, std::string payout_address);
  boost::asio::awaitable<SubmitOutcome> post_solution(std::string node_url, MiningSubmitRequest request);

  ~NodeClient();
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

 private:
  explicit NodeClient(std::shared_ptr<platform::HttpTransport> transport);
  static std::expected<std::shared_ptr<NodeClient>, ClientBuildError> build_with_roots(
      boost::asio::any_io_executor runtime, std::string roots_pem);

  std::shared_ptr<platform::HttpTransport> transport_;
};

}  // namespace tavren::rpc
