// MIME types as browsers read them from a Content-Type header (WHATWG MIME Sniffing,
// "parse a MIME type").
//
// The input is the header value's bytes, each byte taken as the code point of the same
// value (isomorphic decoding), so parameter values may hold bytes 0x80 to 0xFF and are
// kept as those bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavren::platform {

struct MimeType {
  std::string type;     // ASCII lower case, non-empty
  std::string subtype;  // ASCII lower case, non-empty
  // In order of appearance; names ASCII lower case and unique (the first one wins).
  std::vector<std::pair<std::string, std::string>> parameters;

  // "type/subtype".
  std::string essence() const;
  // The value of the parameter `name` (given in lower case), if present.
  std::optional<std::string_view> parameter(std::string_view name) const;
  // The canonical form: essence, then ";name=value" per parameter, a value quoted
  // (with " and \ escaped) when it is empty or not a token.
  std::string serialize() const;

  bool operator==(const MimeType&) const = default;
};

// nullopt when `input` is not a MIME type (no "/", an empty or non-token type or
// subtype). Malformed parameters are skipped, never a failure.
std::optional<MimeType> parse_mime_type(std::string_view input);

}  // namespace tavren::platform
