/*
 * Interprets Internet Settings values as plain strings. proxy_server_for_scheme picks the entry of
 * a ProxyServer list that fits the scheme, proxy_override_excludes tests a ProxyOverride list
 * against the target, and proxy_from_internet_settings combines the two when the settings are
 * enabled. choose_system_proxy puts the environment first and calls the settings lookup only when
 * the environment names no proxy for the scheme. All matching uses lower-case glob patterns over
 * scheme, host and port.
 */
#include "platform/proxy_settings.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tavren::platform {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The non-empty entries of a list separated by ';' or white space.
std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // Using pos <= size lets the last piece be taken; "a;;b " yields "a" and "b", with the empty
  // pieces dropped.
  while (pos <= list.size()) {
    std::size_t end = pos;
    while (end < list.size() && list[end] != ';' && !is_space(list[end])) ++end;
    if (end > pos) out.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string with_scheme(std::string_view value, std::string_view default_scheme) {
  if (value.find("://") != std::string_view::npos) return std::string(value);
  return std::string(default_scheme) + "://" + std::string(value);
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// '*' matches any run of characters, everything else itself. Both sides are
// lower case already.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // This is a backtracking match: star remembers the last '*' and resume the text position where
  // it started. On a mismatch, the star swallows one more character and matching retries, so
  // "*.example.com" against "a.b.example.com" grows the star until ".example.com" lines up.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match an empty rest, so "abc*" matches "abc".
  return p == pattern.size();
}

bool pattern_matches(std::string_view pattern, const ProxyTarget& target, const std::string& host) {
  std::string text = lower(pattern);
  std::string_view rest = text;

  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    if (!glob_matches(rest.substr(0, sep), lower(target.scheme))) return false;
    rest.remove_prefix(sep + 3);
  }

  // A port at the end: "name:80", "[v6]:80", "name:*". A bare IPv6 address has none.
  std::string_view name = rest;
  std::optional<std::string_view> port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close != std::string_view::npos) {
      name = rest.substr(1, close - 1);
      // The name keeps no brackets, matching the host, whose brackets were stripped too.
      if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
    }
  } else if (std::ranges::count(rest, ':') == 1) {
    // With exactly one colon, "intranet:*" gives name "intranet" and a port pattern matching any
    // port.
    auto colon = rest.find(':');
    name = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  // The port pattern is matched against the decimal target port; "80*" covers 80 and also 8080.
  if (port && !glob_matches(*port, std::to_string(target.port))) return false;
  while (name.ends_with('.')) name.remove_suffix(1);
  if (name.empty()) return false;
  // Unlike NO_PROXY, a plain name matches only the whole host; subdomains need a star, as in
  // "*.example.com".
  return glob_matches(name, host);
}

}  // namespace

std::optional<std::string> proxy_server_for_scheme(std::string_view proxy_server, std::string_view scheme) {
  const auto list = entries(proxy_server);
  // Any "key=value" entry switches the list to per-scheme form; otherwise the first entry serves
  // every scheme.
  const bool per_scheme = std::ranges::any_of(list, [](auto e) { return e.find('=') != std::string_view::npos; });
  if (!per_scheme) {
    if (list.empty()) return std::nullopt;
    return with_scheme(list.front(), "http");
  }
  const std::string wanted = lower(scheme);
  // A socks entry is only a fallback for when no entry names the scheme, and its value defaults to
  // socks4.
  std::optional<std::string> socks;
  for (auto entry : list) {
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = lower(entry.substr(0, eq));
    const auto value = entry.substr(eq + 1);
    // Entries with an empty value are skipped, just as entries without '=' are in per-scheme form.
    if (value.empty()) continue;
    if (key == wanted) return with_scheme(value, "http");
    if (key == "socks" && !socks) socks = with_scheme(value, "socks4");
  }
  return socks;
}

bool proxy_override_excludes(std::string_view proxy_override, const ProxyTarget& target) {
  std::string host = lower(strip_brackets(target.host));
  while (host.ends_with('.')) host.pop_back();
  for (auto entry : entries(proxy_override)) {
    // <local> covers dotless names such as "intranet", but not "intranet.corp" and not an IPv6
    // literal.
    if (entry == "<local>") {
      // Names without a dot; an IPv6 address (it has colons) is no name.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    if (entry.starts_with('<')) continue;  // other markers such as <-loopback>
    if (pattern_matches(entry, target, host)) return true;
  }
  return false;
}

std::optional<std::string> proxy_from_internet_settings(const ProxyTarget& target,
                                                        const InternetSettingsProxy& settings) {
  // Disabled settings mean a direct connection, whatever ProxyServer holds.
  if (!settings.enabled) return std::nullopt;
  auto proxy = proxy_server_for_scheme(settings.server, target.scheme);
  if (!proxy) return std::nullopt;
  // ProxyOverride is checked only after a server was found for the scheme.
  if (proxy_override_excludes(settings.bypass, target)) return std::nullopt;
  return proxy;
}

std::optional<std::string> choose_system_proxy(const ProxyTarget& target, const EnvironmentLookup& environment,
                                               const InternetSettingsLookup& internet_settings) {
  // Once the environment names a proxy for the scheme, it decides alone; a target that NO_PROXY
  // excludes then goes direct instead of to the settings' proxy.
  if (environment_names_proxy(target, environment)) return proxy_from_environment(target, environment);
  // The settings are read only on this path; none from the lookup means a direct connection.
  auto settings = internet_settings();
  if (!settings) return std::nullopt;
  return proxy_from_internet_settings(target, *settings);
}

}  // namespace tavren::platform
