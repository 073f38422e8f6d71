/*
 * Feeds proxy_from_environment a getenv lookup on every call, so a changed variable applies to the
 * next request.
 */
#include <cstdlib>

#include "platform/proxy.h"

namespace tavren::platform {

std::optional<std::string> system_proxy_for(const ProxyTarget& target) {
  return proxy_from_environment(target, [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace tavren::platform
