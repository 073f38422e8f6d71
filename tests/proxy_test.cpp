// Which proxy the environment chooses for a target, and which targets NO_PROXY
// lets go direct.
#include <gtest/gtest.h>

#include <map>

#include "platform/proxy.h"
#include "support/scoped_env.h"

namespace tavren::test {
namespace {

using platform::ProxyTarget;

using Env = std::map<std::string, std::string>;

// Runs proxy_from_environment against a fake environment. The lambda answers each variable name
// from the map and returns nullopt for any name absent from it, so these tests never read the
// process environment. The result is the chosen proxy URL, or nullopt when the target goes direct.
std::optional<std::string> pick(const Env& env, std::string_view scheme, std::string_view host, std::uint16_t port) {
  return platform::proxy_from_environment(
      ProxyTarget{scheme, host, port}, [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
}

// One precedence case. `what` labels the failure message, `env` is the whole environment the
// lookup sees, `scheme` is the target's scheme, and `expected` is the proxy URL, or nullopt for a
// direct connection.
struct PickCase {
  const char* what;
  Env env;
  const char* scheme;
  std::optional<std::string> expected;
};

// Taken together, the cases fix this order: the lower-case variable for the scheme, then its
// upper-case form, then all_proxy, then ALL_PROXY. An empty value counts as unset. http_proxy and
// https_proxy never serve each other's scheme.
TEST(ProxyFromEnvironment, Precedence) {
  const std::vector<PickCase> cases = {
      {"nothing set", {}, "http", std::nullopt},
      {"upper-case HTTP_PROXY counts", {{"HTTP_PROXY", "http://up:1"}}, "http", "http://up:1"},
      {"lower case before upper case", {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}}, "http", "http://low:1"},
      {"an empty value is no value", {{"http_proxy", ""}, {"HTTP_PROXY", "http://up:1"}}, "http", "http://up:1"},
      {"http_proxy is not for https", {{"http_proxy", "http://p:1"}}, "https", std::nullopt},
      {"https_proxy for https", {{"https_proxy", "http://s:1"}, {"http_proxy", "http://p:1"}}, "https", "http://s:1"},
      {"upper-case HTTPS_PROXY", {{"HTTPS_PROXY", "http://S:1"}}, "https", "http://S:1"},
      {"https_proxy is not for http", {{"https_proxy", "http://s:1"}}, "http", std::nullopt},
      {"ALL_PROXY when nothing else", {{"ALL_PROXY", "socks5h://a:1"}}, "https", "socks5h://a:1"},
      {"all_proxy before ALL_PROXY", {{"ALL_PROXY", "http://A:1"}, {"all_proxy", "http://a:1"}}, "http", "http://a:1"},
      {"scheme's own before ALL_PROXY", {{"all_proxy", "http://a:1"}, {"HTTP_PROXY", "http://h:1"}}, "http", "http://h:1"},
  };
  for (const auto& c : cases) {
    // Host and port stay fixed because no no_proxy list is set here, so only the proxy variables
    // decide the result.
    EXPECT_EQ(pick(c.env, c.scheme, "node.example", 80), c.expected) << c.what;
  }
}

TEST(ProxyFromEnvironment, NoProxyListsDirectTargets) {
  struct Case {
    const char* no_proxy;
    const char* host;
    std::uint16_t port;
    bool direct;
  };
  // Entries split on commas, spaces or both, and empty entries are ignored. A leading "." or "*."
  // matches the domain and its subdomains. A bare domain matches itself and its subdomains but not
  // a plain suffix such as badexample.com. ":port" limits an entry to that port. IPv4, IPv6 and
  // CIDR entries match literal addresses, including bracketed IPv6 hosts. "*" matches every host.
  // Host names compare without case and are never resolved.
  const std::vector<Case> cases = {
      {"*", "anything.example", 80, true},
      {"example.com", "example.com", 80, true},
      {"example.com", "node.example.com", 80, true},
      {"example.com", "EXAMPLE.COM", 80, true},
      {"example.com", "badexample.com", 80, false},
      {".example.com", "example.com", 80, true},
      {".example.com", "a.b.example.com", 80, true},
      {"*.example.com", "a.example.com", 80, true},
      {"other.org, example.com", "example.com", 80, true},
      {"other.org example.com", "example.com", 80, true},
      {"other.org,,", "example.com", 80, false},
      {"example.com:8545", "example.com", 8545, true},
      {"example.com:8545", "example.com", 80, false},
      {"127.0.0.1", "127.0.0.1", 8545, true},
      {"127.0.0.1", "127.0.0.2", 8545, false},
      {"127.0.0.0/8", "127.1.2.3", 80, true},
      {"10.0.0.0/8", "127.1.2.3", 80, false},
      {"::1", "[::1]", 80, true},
      {"[::1]:80", "[::1]", 80, true},
      {"fd00::/8", "[fd12::1]", 80, true},
      {"fd00::/8", "[fe80::1]", 80, false},
      {"127.0.0.1", "localhost", 80, false},  // names are not resolved
  };
  for (const auto& c : cases) {
    // A proxy is always configured here, so an empty result can only come from a no_proxy match.
    Env env{{"http_proxy", "http://proxy:3128"}, {"no_proxy", c.no_proxy}};
    auto chosen = pick(env, "http", c.host, c.port);
    EXPECT_EQ(!chosen.has_value(), c.direct) << c.no_proxy << " / " << c.host << ":" << c.port;
  }
}

TEST(ProxyFromEnvironment, NoProxyCaseAndPrecedence) {
  Env upper{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}};
  // Upper-case NO_PROXY is used when no lower-case no_proxy exists.
  EXPECT_FALSE(pick(upper, "https", "example.com", 443));
  // no_proxy, when set, is the list; NO_PROXY is not merged into it.
  Env both{{"http_proxy", "http://p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}};
  EXPECT_EQ(pick(both, "http", "example.com", 80), "http://p:1");
  // ALL_PROXY is excluded just the same.
  Env all{{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", "*"}};
  EXPECT_FALSE(pick(all, "http", "example.com", 80));
}

TEST(ProxyFromEnvironment, SystemLookupReadsTheProcessEnvironment) {
  // Two ScopedEnv objects set the process environment for this test, and the checks go through
  // system_proxy_for instead of an injected lookup.
  ScopedEnv env(no_proxy_variables());
  ScopedEnv set({{"HTTP_PROXY", "http://127.0.0.1:9"}, {"NO_PROXY", "direct.example"}});
  EXPECT_EQ(platform::system_proxy_for({"http", "node.example", 80}), "http://127.0.0.1:9");
  EXPECT_FALSE(platform::system_proxy_for({"http", "direct.example", 80}));
  // HTTP_PROXY is not used for https targets, so this one gets no proxy.
  EXPECT_FALSE(platform::system_proxy_for({"https", "node.example", 443}));
}

}  // namespace
}  // namespace tavren::test
