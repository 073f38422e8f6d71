#include "rpc/node_client.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform/http_transport.h"
#include "platform/proxy.h"
#include "platform/root_certs.h"
#include "platform/text_decode.h"
#include "platform/url.h"

namespace tavren::rpc {

namespace {

using platform::HttpRequest;
using platform::HttpResult;

// A node URL made ready for the wire: curl gets `wire` only, which carries neither
// credentials nor fragment; `shown` is what error texts name.
struct PreparedUrl {
  std::string wire;
  std::string shown;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> proxy;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" -> "@"; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Parses the URL text; the error is the whole error_text of a "builder error".
std::expected<PreparedUrl, std::string> prepare(std::string_view text) {
  auto url = platform::parse_url(text);
  if (!url) return std::unexpected("builder error: " + url.error().description);

  PreparedUrl prepared;
  prepared.shown = url->href_without_credentials();
  if ((url->scheme() != "http" && url->scheme() != "https") || !url->has_host()) {
    return std::unexpected("builder error for url (" + prepared.shown + "): URL scheme is not allowed");
  }
  // Without credentials and without the fragment, which is never sent.
  prepared.wire = prepared.shown;
  if (auto fragment = url->fragment()) prepared.wire.resize(prepared.wire.size() - fragment->size() - 1);

  if (!url->username().empty() || !url->password().empty()) {
    prepared.username = percent_decode(url->username());
    if (!url->password().empty()) prepared.password = percent_decode(url->password());
  }

  const std::string host = url->hostname();
  const std::uint16_t port = url->port().value_or(url->scheme() == "https" ? 443 : 80);
  prepared.proxy = platform::system_proxy_for(platform::ProxyTarget{url->scheme(), host, port});
  return prepared;
}

HttpRequest make_request(PreparedUrl prepared) {
  HttpRequest request;
  request.url = std::move(prepared.wire);
  request.username = std::move(prepared.username);
  request.password = std::move(prepared.password);
  request.proxy = std::move(prepared.proxy);
  return request;
}

// error_text of a request that got no response.
std::string send_error_text(const PreparedUrl& prepared, const HttpResult& result) {
  std::string kind = result.too_many_redirects ? "error following redirect" : "error sending request";
  return kind + " for url (" + prepared.shown + "): " + result.error_description;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

NodeClient::NodeClient(std::shared_ptr<platform::HttpTransport> transport) : transport_(std::move(transport)) {}

NodeClient::~NodeClient() = default;

std::expected<std::shared_ptr<NodeClient>, ClientBuildError> NodeClient::build_with_roots(
    boost::asio::any_io_executor runtime, std::string roots_pem) {
  platform::HttpTransportSettings settings;
  settings.request_timeout = REQUEST_TIMEOUT;
  settings.idle_connection_limit = std::chrono::seconds(90);
  settings.max_redirects = 10;
  settings.trusted_roots_pem = std::move(roots_pem);
  auto transport = platform::HttpTransport::create(std::move(runtime), std::move(settings));
  if (!transport) return std::unexpected(ClientBuildError{"could not build the HTTP client: " + transport.error()});
  return std::shared_ptr<NodeClient>(new NodeClient(std::move(*transport)));
}

std::expected<std::shared_ptr<NodeClient>, ClientBuildError> NodeClient::build(
    boost::asio::any_io_executor runtime) {
  return build_with_roots(std::move(runtime), std::string(platform::mozilla_root_pem()));
}

std::expected<std::shared_ptr<NodeClient>, ClientBuildError> NodeClient::build_with_extra_root(
    boost::asio::any_io_executor runtime, std::string extra_root_pem) {
  std::string roots(platform::mozilla_root_pem());
  roots += "\n";
  roots += extra_root_pem;
  return build_with_roots(std::move(runtime), std::move(roots));
}

boost::asio::awaitable<WorkFetchOutcome> NodeClient::fetch_work(std::string node_url, std::string payout_address) {
  auto transport = transport_;
  // Plain text joining: nothing is escaped, trimmed or normalised here.
  auto prepared = prepare(node_url + "/v1/mining/work?address=" + payout_address);
  if (!prepared) co_return WorkFetchOutcome{WorkFetchOutcome::Case::SendFailed, {}};

  HttpRequest request = make_request(std::move(*prepared));
  request.method = HttpRequest::Method::Get;
  // A failure status is all we need to know; its body is never read.
  request.read_body_on_error_status = false;
  HttpResult result = co_await transport->perform(std::move(request));

  if (!result.got_response) co_return WorkFetchOutcome{WorkFetchOutcome::Case::SendFailed, {}};
  if (!is_success(result.status)) co_return WorkFetchOutcome{WorkFetchOutcome::Case::StatusNotSuccess, {}};
  if (!result.body_complete) co_return WorkFetchOutcome{WorkFetchOutcome::Case::BodyRejected, {}};
  auto work = parse_work_response(result.body);
  if (!work) co_return WorkFetchOutcome{WorkFetchOutcome::Case::BodyRejected, {}};
  co_return WorkFetchOutcome{WorkFetchOutcome::Case::Work, std::move(*work)};
}

boost::asio::awaitable<SubmitOutcome> NodeClient::post_solution(std::string node_url, MiningSubmitRequest submission) {
  auto transport = transport_;
  auto prepared = prepare(node_url + "/v1/mining/submit");
  if (!prepared) co_return SubmitOutcome{SubmitOutcome::Case::SendFailed, std::move(prepared.error())};

  HttpRequest request = make_request(*prepared);
  request.method = HttpRequest::Method::Post;
  request.headers = {"Content-Type: application/json"};
  request.body = encode_submit_request(submission);
  // A solution goes out once: on a pooled connection that the node has just closed,
  // libcurl would send it a second time on its own.
  request.fresh_connection = true;
  HttpResult result = co_await transport->perform(std::move(request));

  if (!result.got_response) {
    co_return SubmitOutcome{SubmitOutcome::Case::SendFailed, send_error_text(*prepared, result)};
  }
  if (is_success(result.status)) {
    if (!result.body_complete) co_return SubmitOutcome{SubmitOutcome::Case::AcceptedWithoutHash, {}};
    auto answer = parse_submit_response(result.body);
    if (!answer) co_return SubmitOutcome{SubmitOutcome::Case::AcceptedWithoutHash, {}};
    co_return SubmitOutcome{SubmitOutcome::Case::Accepted, std::move(answer->block_hash)};
  }
  // The node's own words, decoded as its Content-Type says; empty when the body
  // could not be read.
  std::string text;
  if (result.body_complete) text = platform::decode_body(result.body, result.content_type);
  co_return SubmitOutcome{SubmitOutcome::Case::Rejected, std::move(text)};
}

}  // namespace tavren::rpc
