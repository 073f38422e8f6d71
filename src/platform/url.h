// URL parsing by the WHATWG URL Standard's basic URL parser (UTF-8 query encoding, no blob
// store). The parser takes any text: invalid UTF-8 reads as U+FFFD, as a browser would see it.
// The result is a URL record whose serialization (href) is pure ASCII, ready for the wire.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavren::platform {

// Why a text is not a URL: a short lower-case description such as "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid international domain name" or "invalid domain character".
struct UrlError {
  std::string description;
};

namespace detail {
class UrlParser;
}

class Url {
 public:
  enum class HostKind { Null, Domain, Ipv4, Ipv6, Opaque, Empty };

  const std::string& href() const { return href_; }  // full serialization (ASCII)
  std::string_view scheme() const { return scheme_; }
  std::string_view username() const { return username_; }  // percent-encoded
  std::string_view password() const { return password_; }
  bool has_host() const { return host_kind_ != HostKind::Null; }
  HostKind host_kind() const { return host_kind_; }
  std::string hostname() const { return host_; }               // serialized host, "[::1]" for IPv6
  std::optional<std::uint16_t> port() const { return port_; }  // null when the scheme's default
  std::string pathname() const;                                // the serialized path
  std::optional<std::string_view> query() const;               // without "?"
  std::optional<std::string_view> fragment() const;            // without "#"
  std::string href_without_fragment() const;                   // what goes on the wire
  std::string href_without_credentials() const;                // still with the fragment

  bool is_special() const;
  bool has_opaque_path() const { return has_opaque_path_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

  // The getters of the URL API (the URL class of the Standard), for conformance tests.
  std::string protocol() const { return scheme_ + ":"; }
  std::string host() const;         // hostname plus ":port" when the port is non-null
  std::string port_string() const;  // "" when null
  std::string search() const;       // "" or "?query"
  std::string hash() const;         // "" or "#fragment"
  std::string origin() const;       // ASCII serialization of the origin; "null" when opaque

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class detail::UrlParser;
  Url() = default;  // only the parser makes URL records

  std::string serialize(bool exclude_fragment, bool exclude_credentials) const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::Null;
  std::string host_;  // serialized host
  std::optional<std::uint16_t> port_;
  bool has_opaque_path_ = false;
  std::string opaque_path_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// Parses input against an optional base URL (the Standard's basic URL parser with UTF-8 encoding).
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing and serializing (what the URL API's searchParams
// does with a query); names and values are UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& tuples);

}  // namespace tavren::platform
