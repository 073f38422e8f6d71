// Which proxy, if any, carries a request to a given URL. We decide this ourselves
// and hand curl the answer: curl on its own would skip the upper-case HTTP_PROXY
// and would not know the Windows Internet Settings.
//
// Environment variables, first non-empty value wins:
//   http URLs:  http_proxy, HTTP_PROXY, then all_proxy, ALL_PROXY
//   https URLs: https_proxy, HTTPS_PROXY, then all_proxy, ALL_PROXY
// Lower case goes before upper case, as in curl; the scheme's own variable goes
// before ALL_PROXY. no_proxy (or else NO_PROXY) lists exclusions, separated by
// commas or white space: "*" (everything), a host name that matches itself and
// its subdomains (a leading "." or "*." is allowed), an IP address, or an IP
// range in CIDR form; each may carry ":port" to exclude that port only.
//
// On Windows the current user's Internet Settings (ProxyEnable, ProxyServer,
// ProxyOverride; proxy_settings.h reads them) come second: the environment
// decides alone whenever it names a proxy for the URL's scheme (its own variable
// or ALL_PROXY), NO_PROXY included. Only when it names none do the Internet
// Settings apply, with their own ProxyOverride exclusions; NO_PROXY does not
// apply to them. So a proxy set for one shell wins over the user's settings, and
// an unset environment leaves the settings in charge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavren::platform {

struct ProxyTarget {
  std::string_view scheme;  // "http" or "https"
  std::string_view host;    // as serialized in a URL: "[::1]" for IPv6
  std::uint16_t port = 0;   // the effective port
};

// Reads one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy URL for `target` from the variables above; none for a direct connection.
std::optional<std::string> proxy_from_environment(const ProxyTarget& target,
                                                  const EnvironmentLookup& lookup);

// Whether the variables above name a proxy for `target`'s scheme at all, whatever
// NO_PROXY then says about the target.
bool environment_names_proxy(const ProxyTarget& target, const EnvironmentLookup& lookup);

// Whether the exclusion list `no_proxy` covers `target`.
bool no_proxy_excludes(std::string_view no_proxy, const ProxyTarget& target);

// The system's proxy for `target`: the environment everywhere, and on Windows the
// current user's Internet Settings when the environment names none (see above).
// Read afresh on every call, so a changed setting applies to the next request.
std::optional<std::string> system_proxy_for(const ProxyTarget& target);

}  // namespace tavren::platform
