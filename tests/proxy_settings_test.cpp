// The Windows Internet Settings proxy as strings: which proxy a ProxyServer value
// names for a scheme, which hosts ProxyOverride sends direct, and how the
// environment and the settings share the decision.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/proxy_settings.h"

namespace tavren::test {
namespace {

using platform::InternetSettingsProxy;
using platform::ProxyTarget;

TEST(ProxyServerValue, NamesTheProxyForAScheme) {
  struct Case {
    const char* server;
    const char* scheme;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", "http", std::nullopt},
      {" ; ", "https", std::nullopt},
      // One proxy for every scheme.
      {"proxy.lan:3128", "http", "http://proxy.lan:3128"},
      {"proxy.lan:3128", "https", "http://proxy.lan:3128"},
      {"  proxy.lan:3128;", "https", "http://proxy.lan:3128"},
      {"http://proxy.lan:3128", "https", "http://proxy.lan:3128"},
      {"socks5h://proxy.lan:1080", "http", "socks5h://proxy.lan:1080"},
      {"[::1]:3128", "http", "http://[::1]:3128"},
      // One per scheme.
      {"http=h.lan:1;https=s.lan:2", "http", "http://h.lan:1"},
      {"http=h.lan:1;https=s.lan:2", "https", "http://s.lan:2"},
      {"HTTPS=s.lan:2", "https", "http://s.lan:2"},
      {"http=h.lan:1 https=s.lan:2", "https", "http://s.lan:2"},
      {"http=h.lan:1", "https", std::nullopt},
      {"https=s.lan:2;ftp=f.lan:3", "http", std::nullopt},
      {"http=;https=s.lan:2", "http", std::nullopt},
      {"https=https://s.lan:443", "https", "https://s.lan:443"},
      {"ftp=f.lan:3;socks=k.lan:1080", "https", "socks4://k.lan:1080"},
      {"socks=k.lan:1080;https=s.lan:2", "https", "http://s.lan:2"},
      // A plain entry inside the per-scheme form names nothing.
      {"stray.lan:9;http=h.lan:1", "https", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::proxy_server_for_scheme(c.server, c.scheme), c.expected)
        << '"' << c.server << "\" for " << c.scheme;
  }
}

TEST(ProxyOverrideValue, ListsDirectHosts) {
  struct Case {
    const char* bypass;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"", "http", "node.example", 80, false},
      {"<local>", "http", "node", 8545, true},
      {"<local>", "http", "localhost", 8545, true},
      {"<local>", "http", "node.example", 80, false},
      {"<local>", "http", "127.0.0.1", 80, false},
      {"<local>", "http", "[::1]", 80, false},
      {"<-loopback>", "http", "localhost", 80, false},
      {"node.example", "http", "node.example", 80, true},
      {"node.example", "http", "NODE.Example.", 80, true},
      {"node.example", "http", "a.node.example", 80, false},
      {"*.node.example", "http", "a.node.example", 80, true},
      {"*.node.example", "http", "node.example", 80, false},
      {"*node*", "https", "my-node-1.lan", 443, true},
      {"10.*", "http", "10.1.2.3", 80, true},
      {"10.*", "http", "110.1.2.3", 80, false},
      {"127.0.0.1", "http", "127.0.0.1", 8545, true},
      {"*", "https", "anything.example", 443, true},
      {"other.lan;node.example", "http", "node.example", 80, true},
      {"other.lan; node.example ;", "http", "node.example", 80, true},
      {"node.example:8545", "http", "node.example", 8545, true},
      {"node.example:8545", "http", "node.example", 80, false},
      {"node.example:*", "http", "node.example", 80, true},
      {"https://node.example", "https", "node.example", 443, true},
      {"https://node.example", "http", "node.example", 80, false},
      {"::1", "http", "[::1]", 80, true},
      {"[::1]", "http", "[::1]", 80, true},
      {"[::1]:80", "http", "[::1]", 81, false},
      {"fd00::*", "http", "[fd00::5]", 80, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::proxy_override_excludes(c.bypass, ProxyTarget{c.scheme, c.host, c.port}), c.direct)
        << '"' << c.bypass << "\" for " << c.scheme << "://" << c.host << ':' << c.port;
  }
}

TEST(InternetSettingsProxy, EnableServerAndOverrideTogether) {
  const ProxyTarget node{"http", "node.example", 8545};
  EXPECT_EQ(platform::proxy_from_internet_settings(node, {true, "p.lan:3128", ""}), "http://p.lan:3128");
  // ProxyEnable 0 keeps a ProxyServer value from applying.
  EXPECT_EQ(platform::proxy_from_internet_settings(node, {false, "p.lan:3128", ""}), std::nullopt);
  EXPECT_EQ(platform::proxy_from_internet_settings(node, {true, "", ""}), std::nullopt);
  EXPECT_EQ(platform::proxy_from_internet_settings(node, {true, "p.lan:3128", "*.example"}), std::nullopt);
}

TEST(SystemProxyPrecedence, EnvironmentFirstThenInternetSettings) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    std::optional<InternetSettingsProxy> settings;
    const char* scheme;
    std::optional<std::string> expected;
    bool settings_read;
  };
  const InternetSettingsProxy registry{true, "http=reg.lan:1;https=regs.lan:2", ""};
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, InternetSettingsProxy{}, "http", std::nullopt, true},
      {"no settings to read", {}, std::nullopt, "http", std::nullopt, true},
      {"settings alone", {}, registry, "https", "http://regs.lan:2", true},
      {"environment wins", {{"HTTPS_PROXY", "http://env:9"}}, registry, "https", "http://env:9", false},
      {"ALL_PROXY counts as naming one", {{"ALL_PROXY", "http://all:9"}}, registry, "http", "http://all:9", false},
      {"a variable for the other scheme leaves the settings in charge",
       {{"http_proxy", "http://env:9"}}, registry, "https", "http://regs.lan:2", true},
      {"NO_PROXY excludes the environment's proxy without falling back",
       {{"HTTP_PROXY", "http://env:9"}, {"NO_PROXY", "node.example"}}, registry, "http", std::nullopt, false},
      {"NO_PROXY alone does not touch the settings' proxy",
       {{"NO_PROXY", "node.example"}}, registry, "http", "http://reg.lan:1", true},
      {"an empty variable names nothing", {{"HTTP_PROXY", ""}}, registry, "http", "http://reg.lan:1", true},
  };
  for (const auto& c : cases) {
    bool read = false;
    auto chosen = platform::choose_system_proxy(
        ProxyTarget{c.scheme, "node.example", 8545},
        [&](const char* name) -> std::optional<std::string> {
          auto it = c.env.find(name);
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        },
        [&] {
          read = true;
          return c.settings;
        });
    EXPECT_EQ(chosen, c.expected) << c.what;
    EXPECT_EQ(read, c.settings_read) << c.what;
  }
}

}  // namespace
}  // namespace tavren::test
