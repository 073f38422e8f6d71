/*
 * Decides the proxy for a target from environment variables. named_proxy picks the scheme's own
 * variable or else ALL_PROXY, and proxy_from_environment then drops that proxy when the NO_PROXY
 * list excludes the target. no_proxy_excludes normalises the target host once (brackets stripped,
 * lower case, trailing dots removed, parsed as an IP address when it is one) and tests each entry
 * with entry_matches. entry_matches handles "*", an optional port, CIDR ranges, single addresses
 * and host-name suffixes. No state is kept between calls: every value comes from the lookup passed
 * in.
 */
#include "platform/proxy.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tavren::platform {

namespace {

// Returns the first variable that is set and non-empty, so an empty https_proxy falls through to
// HTTPS_PROXY instead of meaning no proxy.
std::optional<std::string> first_set(const EnvironmentLookup& lookup,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = lookup(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char so that bytes above 0x7F reach tolower as non-negative values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Turns an IPv6 literal such as "[::1]" into "::1" for make_address and for comparisons; anything
// else passes through unchanged.
std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The error_code overload makes text that is not an address give none instead of throwing.
std::optional<boost::asio::ip::address> as_address(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(strip_brackets(text)), ec);
  if (ec) return std::nullopt;
  return address;
}

// Splits "name:port" / "[v6]:port" / "name"; a bare IPv6 address has no port.
void split_port(std::string_view entry, std::string_view& name, std::optional<std::uint16_t>& port) {
  // Without a recognised port, name stays the whole entry and port stays none.
  name = entry;
  port.reset();
  std::size_t colon = std::string_view::npos;
  // A bracketed entry has a port only when ':' directly follows ']'; "[::1]:8080" gives name
  // "[::1]" and port 8080.
  if (entry.starts_with('[')) {
    auto close = entry.find(']');
    if (close != std::string_view::npos && close + 1 < entry.size() && entry[close + 1] == ':') colon = close + 1;
  } else if (std::ranges::count(entry, ':') == 1) {
    // Exactly one colon means host:port; a bare IPv6 address such as "::1" has several colons and
    // keeps no port.
    colon = entry.find(':');
  }
  if (colon == std::string_view::npos) return;
  std::uint16_t value = 0;
  auto digits = entry.substr(colon + 1);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An empty or non-numeric port, or one above 65535, leaves the whole entry as the name.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) return;
  name = entry.substr(0, colon);
  port = value;
}

bool entry_matches(std::string_view entry, const ProxyTarget& target, const std::string& host,
                   const std::optional<boost::asio::ip::address>& host_address) {
  if (entry == "*") return true;
  std::string_view name;
  std::optional<std::uint16_t> port;
  split_port(entry, name, port);
  // An entry with a port covers only targets on that port; "example.com:443" does not cover
  // example.com on port 80.
  if (port && *port != target.port) return false;

  // CIDR range or single address.
  if (auto slash = name.find('/'); slash != std::string_view::npos) {
    // A range can only cover a target whose host is an IP address; host names are never resolved.
    if (!host_address) return false;
    auto base = as_address(name.substr(0, slash));
    int bits = -1;
    auto digits = name.substr(slash + 1);
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    // A bad base address or a non-numeric or negative prefix length rejects only this entry; the
    // rest of the list is still tried.
    if (!base || ec != std::errc() || ptr != digits.data() + digits.size() || bits < 0) return false;
    if (base->is_v4() && host_address->is_v4()) {
      if (bits > 32) return false;
      auto range = boost::asio::ip::make_network_v4(base->to_v4(), static_cast<unsigned short>(bits));
      auto self = boost::asio::ip::make_network_v4(host_address->to_v4(), 32);
      return self == range || self.is_subnet_of(range);
    }
    if (base->is_v6() && host_address->is_v6()) {
      if (bits > 128) return false;
      auto range = boost::asio::ip::make_network_v6(base->to_v6(), static_cast<unsigned short>(bits));
      auto self = boost::asio::ip::make_network_v6(host_address->to_v6(), 128);
      return self == range || self.is_subnet_of(range);
    }
    // Mixed families, such as an IPv4 range against an IPv6 host, never match.
    return false;
  }
  // A plain address entry matches only an equal target address, never a host name.
  if (auto address = as_address(name)) return host_address && *address == *host_address;

  // Host names: the name itself and everything under it.
  if (name.starts_with("*.")) name.remove_prefix(1);
  // With the star of "*." already removed, the dot goes here, so "*.example.com", ".example.com"
  // and "example.com" all end up as "example.com".
  if (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.')) name.remove_suffix(1);
  // An entry made only of dots, or just "*.", matches nothing.
  if (name.empty()) return false;
  const std::string suffix = lower(name);
  if (host == suffix) return true;
  // A suffix counts only at a label boundary: "example.com" covers "api.example.com" but not
  // "myexample.com".
  return host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

bool no_proxy_excludes(std::string_view no_proxy, const ProxyTarget& target) {
  std::string host = lower(strip_brackets(target.host));
  while (host.ends_with('.')) host.pop_back();
  // Parsed once for all entries; a host name leaves it none, so address and range entries cannot
  // match it.
  const auto host_address = as_address(host);
  std::size_t pos = 0;
  while (pos < no_proxy.size()) {
    auto end = no_proxy.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = no_proxy.size();
    auto entry = no_proxy.substr(pos, end - pos);
    // Empty pieces from adjacent separators, as in "a, b", are skipped.
    if (!entry.empty() && entry_matches(entry, target, host, host_address)) return true;
    // When end is the size, pos moves past it and the loop stops.
    pos = end + 1;
  }
  return false;
}

namespace {

// The proxy the variables name for the target's scheme, before NO_PROXY.
std::optional<std::string> named_proxy(const ProxyTarget& target, const EnvironmentLookup& lookup) {
  std::optional<std::string> proxy;
  // A scheme other than http or https reads only ALL_PROXY.
  if (target.scheme == "https") {
    proxy = first_set(lookup, {"https_proxy", "HTTPS_PROXY"});
  } else if (target.scheme == "http") {
    proxy = first_set(lookup, {"http_proxy", "HTTP_PROXY"});
  }
  // ALL_PROXY is used only when neither spelling of the scheme's variable holds a non-empty value.
  if (!proxy) proxy = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  return proxy;
}

}  // namespace

bool environment_names_proxy(const ProxyTarget& target, const EnvironmentLookup& lookup) {
  // NO_PROXY is not read here, so a target it excludes still counts as named; choose_system_proxy
  // relies on this to keep the Internet Settings out.
  return named_proxy(target, lookup).has_value();
}

std::optional<std::string> proxy_from_environment(const ProxyTarget& target,
                                                  const EnvironmentLookup& lookup) {
  std::optional<std::string> proxy = named_proxy(target, lookup);
  if (!proxy) return std::nullopt;
  // NO_PROXY is read only once a proxy was named, and the lower-case spelling goes first.
  if (auto no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"})) {
    if (no_proxy_excludes(*no_proxy, target)) return std::nullopt;
  }
  return proxy;
}

}  // namespace tavren::platform
