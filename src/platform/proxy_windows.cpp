#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/proxy.h"
#include "platform/proxy_settings.h"
#include "platform/utf16_windows.h"

namespace tavren::platform {
namespace {

constexpr const wchar_t* kInternetSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A REG_SZ value of the key; empty when it is missing or of another type.
std::string read_text(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return {};
  value.resize(wcsnlen(value.c_str(), value.size()));
  return to_utf8(value);
}

// ProxyEnable is a DWORD; some older tools wrote it as 4 bytes of REG_BINARY.
bool read_enabled(HKEY key) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  if (::RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    return false;
  if ((type != REG_DWORD && type != REG_BINARY) || size != sizeof(value)) return false;
  return value != 0;
}

std::optional<InternetSettingsProxy> read_internet_settings() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  InternetSettingsProxy settings;
  settings.enabled = read_enabled(key);
  if (settings.enabled) {
    settings.server = read_text(key, L"ProxyServer");
    settings.bypass = read_text(key, L"ProxyOverride");
  }
  ::RegCloseKey(key);
  return settings;
}

// The process environment as Unicode, handed on as UTF-8. Names are not case
// sensitive on Windows, so http_proxy and HTTP_PROXY are one variable here.
std::optional<std::string> read_environment(const char* name) {
  const std::wstring wide_name = to_utf16(name);
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  // 0: empty (no value either way); not less than `needed`: changed meanwhile.
  if (length == 0 || length >= needed) return std::nullopt;
  value.resize(length);
  return to_utf8(value);
}

}  // namespace

std::optional<std::string> system_proxy_for(const ProxyTarget& target) {
  return choose_system_proxy(target, read_environment, read_internet_settings);
}

}  // namespace tavren::platform
