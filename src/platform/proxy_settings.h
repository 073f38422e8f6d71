// The proxy of the current user's Internet Settings, as Windows keeps it under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings, and how it
// combines with the environment. The strings are read here on every platform; only
// the registry reads live in proxy_windows.cpp.
//
// ProxyServer has two forms:
//   "host:port"                        one proxy for every scheme
//   "http=host:port;https=host:port"   one per scheme (keys without case; entries
//                                      separated by ';' or white space); a scheme
//                                      without its own entry falls back to
//                                      "socks=host:port" when there is one, else
//                                      it goes direct
// A value without "scheme://" is an HTTP proxy ("socks=" values: a SOCKS4 proxy).
//
// ProxyOverride lists hosts that go direct, separated by ';' (or white space):
// "<local>" (every host name without a dot), or a pattern matched without case
// against the whole host name, where '*' stands for any run of characters
// ("*.example.com", "10.*", "node"). A pattern may start with "scheme://" and end
// with ":port" (or ":*"); it then matches only that scheme or port. There is no
// implicit exclusion of loopback names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy.h"

namespace tavren::platform {

struct InternetSettingsProxy {
  bool enabled = false;        // ProxyEnable != 0
  std::string server;          // ProxyServer
  std::string bypass;          // ProxyOverride
};

// The proxy URL that a ProxyServer value names for `scheme`; none when it names none.
std::optional<std::string> proxy_server_for_scheme(std::string_view proxy_server, std::string_view scheme);

// Whether a ProxyOverride value lets `target` go direct.
bool proxy_override_excludes(std::string_view proxy_override, const ProxyTarget& target);

// The Internet Settings' proxy for `target`; none for a direct connection.
std::optional<std::string> proxy_from_internet_settings(const ProxyTarget& target,
                                                        const InternetSettingsProxy& settings);

// Reads the current user's Internet Settings; none when they cannot be read.
using InternetSettingsLookup = std::function<std::optional<InternetSettingsProxy>()>;

// The environment first: when it names a proxy for the target's scheme (its own
// variable or ALL_PROXY), it decides alone, NO_PROXY included, and the Internet
// Settings are not read. Otherwise the Internet Settings decide, with their own
// ProxyOverride (NO_PROXY does not apply to them).
std::optional<std::string> choose_system_proxy(const ProxyTarget& target, const EnvironmentLookup& environment,
                                               const InternetSettingsLookup& internet_settings);

}  // namespace tavren::platform
