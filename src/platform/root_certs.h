// The root certificate authorities that the HTTP client trusts: the Mozilla root
// program's set, embedded at build time (cmake/RootCerts.cmake). The system's
// certificate store is never consulted.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavren::platform {

// All roots, PEM, one after another.
std::string_view mozilla_root_pem();
std::size_t mozilla_root_count();
// Where they came from, e.g. "Debian ca-certificates 20250419~deb12u2, 146 Mozilla roots".
std::string_view mozilla_roots_origin();

}  // namespace tavren::platform
