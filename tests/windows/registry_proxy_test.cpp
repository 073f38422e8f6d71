// The current user's Internet Settings proxy as the HTTP client sees it: values
// written into HKCU by the test (and put back afterwards), read through
// system_proxy_for together with the environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/proxy.h"

namespace tavren::test {
namespace {

using platform::ProxyTarget;

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kValues[] = {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"};
constexpr const wchar_t* kVariables[] = {L"http_proxy", L"https_proxy", L"all_proxy", L"no_proxy"};

// A registry value as it was: its type and bytes, or absent.
struct SavedValue {
  std::wstring name;
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Keeps the user's proxy values and the proxy variables of the environment, clears
// them for the test and puts them back at the end.
class InternetSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are the prefix's (or the user's) own: test processes running side
    // by side take turns.
    lock_ = ::CreateMutexW(nullptr, FALSE, L"Local\\tavren-internet-settings-test");
    ASSERT_NE(lock_, nullptr);
    // Waits up to 120000 ms, two minutes; a timeout fails here and leaves locked_ false, so
    // TearDown never releases a mutex it does not own. WAIT_ABANDONED means the last holder ended
    // while holding it, and ownership still passes to this process.
    const DWORD waited = ::WaitForSingleObject(lock_, 120000);
    ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) << waited;
    locked_ = true;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    // Each value is saved and then deleted, so every test starts with no proxy set in the
    // registry.
    for (const wchar_t* name : kValues) {
      SavedValue saved;
      saved.name = name;
      DWORD size = 0;
      // Two calls: the first, with no buffer, gets the type and byte size; the second fills a
      // buffer of that size. If the first fails, present stays false.
      if (::RegQueryValueExW(key_, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
        saved.present = true;
        saved.data.resize(size);
        ::RegQueryValueExW(key_, name, nullptr, &saved.type, saved.data.data(), &size);
      }
      // Absent values are kept too, so restore deletes a value that a test created.
      saved_values_.push_back(std::move(saved));
      ::RegDeleteValueW(key_, name);
    }
    for (const wchar_t* name : kVariables) {
      wchar_t buffer[4096];
      const DWORD n = ::GetEnvironmentVariableW(name, buffer, 4096);
      // A value that fits the 4096-character buffer is kept; anything else is recorded as absent.
      saved_variables_.emplace(name, n > 0 && n < 4096 ? std::optional<std::wstring>(buffer) : std::nullopt);
      ::SetEnvironmentVariableW(name, nullptr);
    }
  }

  // TearDown runs even after SetUp stops at a failed assertion. restore returns at once if the key
  // was never opened, and locked_ guards the release.
  void TearDown() override {
    restore();
    if (locked_) ::ReleaseMutex(lock_);
    if (lock_) ::CloseHandle(lock_);
  }

  // Writes back the saved type with the saved bytes, so a REG_BINARY ProxyEnable stays binary. It
  // then restores the environment variables cleared in SetUp.
  void restore() {
    if (!key_) return;
    for (const auto& saved : saved_values_) {
      if (saved.present) {
        ::RegSetValueExW(key_, saved.name.c_str(), 0, saved.type, saved.data.data(),
                         static_cast<DWORD>(saved.data.size()));
      } else {
        ::RegDeleteValueW(key_, saved.name.c_str());
      }
    }
    ::RegCloseKey(key_);
    for (const auto& [name, value] : saved_variables_)
      ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

  // Writes four bytes, like set_binary; the two differ only in the registry type.
  void set_dword(const wchar_t* name, DWORD value) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
  }
  void set_binary(const wchar_t* name, DWORD value) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
  }
  // The byte count includes the terminating null. For L"proxy.lan:3128" that is (14 + 1) * 2 = 30
  // bytes.
  void set_text(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // The result is ignored, so deleting a value that is already absent does not fail the test.
  void remove(const wchar_t* name) { ::RegDeleteValueW(key_, name); }

  static std::optional<std::string> proxy_for(const char* scheme, const char* host, std::uint16_t port) {
    return platform::system_proxy_for(ProxyTarget{scheme, host, port});
  }

  HANDLE lock_ = nullptr;
  bool locked_ = false;
  HKEY key_ = nullptr;
  std::vector<SavedValue> saved_values_;
  // Keyed by variable name; nullopt means the variable was absent at SetUp.
  std::map<std::wstring, std::optional<std::wstring>> saved_variables_;
};

// A ProxyServer alone is not enough: with ProxyEnable missing or 0, the lookup answers direct.
TEST_F(InternetSettingsTest, NothingSetMeansDirect) {
  EXPECT_EQ(proxy_for("http", "node.example", 8545), std::nullopt);
  set_text(L"ProxyServer", L"proxy.lan:3128");
  EXPECT_EQ(proxy_for("http", "node.example", 8545), std::nullopt) << "ProxyEnable missing";
  set_dword(L"ProxyEnable", 0);
  EXPECT_EQ(proxy_for("http", "node.example", 8545), std::nullopt) << "ProxyEnable 0";
}

TEST_F(InternetSettingsTest, ServerFormsAndOverride) {
  struct Case {
    const wchar_t* server;
    const wchar_t* bypass;  // nullptr: no ProxyOverride value
    const char* scheme;
    const char* host;
    std::optional<std::string> expected;
  };
  // A plain host:port serves both schemes. A per-scheme list picks that scheme's entry and goes
  // direct for a scheme it does not list. <local> skips a dotless host like localhost but not
  // node.example, and an override entry may use * wildcards.
  const std::vector<Case> cases = {
      {L"proxy.lan:3128", nullptr, "http", "node.example", "http://proxy.lan:3128"},
      {L"proxy.lan:3128", nullptr, "https", "node.example", "http://proxy.lan:3128"},
      {L"http=h.lan:1;https=s.lan:2", nullptr, "http", "node.example", "http://h.lan:1"},
      {L"http=h.lan:1;https=s.lan:2", nullptr, "https", "node.example", "http://s.lan:2"},
      {L"http=h.lan:1", nullptr, "https", "node.example", std::nullopt},
      {L"proxy.lan:3128", L"<local>", "http", "localhost", std::nullopt},
      {L"proxy.lan:3128", L"<local>", "http", "node.example", "http://proxy.lan:3128"},
      {L"proxy.lan:3128", L"other.lan;*.example", "https", "node.example", std::nullopt},
      {L"proxy.lan:3128", L"127.0.0.*", "http", "127.0.0.1", std::nullopt},
  };
  // Set once for every case. Each case rewrites ProxyServer and sets or deletes ProxyOverride, so
  // no case inherits an earlier bypass.
  set_dword(L"ProxyEnable", 1);
  for (const auto& c : cases) {
    set_text(L"ProxyServer", c.server);
    if (c.bypass) set_text(L"ProxyOverride", c.bypass);
    else remove(L"ProxyOverride");
    // &c - cases.data() is the case's index, which names the failing row.
    EXPECT_EQ(proxy_for(c.scheme, c.host, 8545), c.expected)
        << c.scheme << "://" << c.host << " with server #" << (&c - cases.data());
  }
}

TEST_F(InternetSettingsTest, EnableWrittenAsFourBinaryBytes) {
  set_binary(L"ProxyEnable", 1);
  set_text(L"ProxyServer", L"proxy.lan:3128");
  EXPECT_EQ(proxy_for("http", "node.example", 80), "http://proxy.lan:3128");
}

// The second lookup sees the rewritten value, so nothing is cached between calls.
TEST_F(InternetSettingsTest, ChangesApplyToTheNextLookup) {
  set_dword(L"ProxyEnable", 1);
  set_text(L"ProxyServer", L"first.lan:1");
  EXPECT_EQ(proxy_for("http", "node.example", 80), "http://first.lan:1");
  set_text(L"ProxyServer", L"second.lan:2");
  EXPECT_EQ(proxy_for("http", "node.example", 80), "http://second.lan:2");
}

TEST_F(InternetSettingsTest, EnvironmentComesFirst) {
  set_dword(L"ProxyEnable", 1);
  set_text(L"ProxyServer", L"reg.lan:3128");
  // Names are not case sensitive on Windows: HTTPS_PROXY is https_proxy.
  ::SetEnvironmentVariableW(L"HTTPS_PROXY", L"http://env.lan:9");
  EXPECT_EQ(proxy_for("https", "node.example", 443), "http://env.lan:9");
  // No http_proxy is set, so the http lookup falls back to the registry.
  EXPECT_EQ(proxy_for("http", "node.example", 80), "http://reg.lan:3128");
  // NO_PROXY ends the environment's say for that host; the settings are not asked.
  ::SetEnvironmentVariableW(L"NO_PROXY", L"node.example");
  EXPECT_EQ(proxy_for("https", "node.example", 443), std::nullopt);
  // There is still no proxy variable for http, so NO_PROXY does not apply to it and the registry
  // proxy stays in use.
  EXPECT_EQ(proxy_for("http", "node.example", 80), "http://reg.lan:3128");
}

}  // namespace
}  // namespace tavren::test
