// Sets or removes environment variables for the life of one object and puts the
// previous values back afterwards, so that no test leaks its settings.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tavren::test {

class ScopedEnv {
 public:
  // An empty optional removes the variable.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime's copy of the environment, which getenv reads; an empty value
    // removes the variable there, as Windows has no empty variables.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
#endif
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every proxy variable that the HTTP client reads, unset.
inline std::map<std::string, std::optional<std::string>> no_proxy_variables() {
  std::map<std::string, std::optional<std::string>> out;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    out.emplace(name, std::nullopt);
  return out;
}

}  // namespace tavren::test
