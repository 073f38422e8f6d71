// Pieces shared by the URL parser's files: code points, percent-encoding and host parsing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace tavren::platform::url_detail {

// The parser works on code points; this value stands for "past the end" of the input.
inline constexpr char32_t EOF_CODE_POINT = 0xFFFFFFFF;

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char32_t ascii_lowercase(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
inline unsigned hex_value(char32_t c) {
  return is_ascii_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
}

// The Encoding Standard's UTF-8 decode without BOM: each maximal invalid subpart becomes U+FFFD.
std::u32string utf8_decode(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view text);

enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded
};

bool in_encode_set(EncodeSet set, char32_t c);
// UTF-8 percent-encode one code point using the set and append it.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);
std::string percent_decode(std::string_view bytes);

struct Host {
  Url::HostKind kind = Url::HostKind::Null;
  std::string serialized;
};

// The host parser; is_opaque is true for URLs whose scheme is not special.
std::expected<Host, UrlError> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace tavren::platform::url_detail
