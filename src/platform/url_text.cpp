// Code point and percent-encoding helpers of the URL parser, and the urlencoded form format.
#include <cstdint>

#include "platform/url_internal.h"

namespace tavren::platform::url_detail {

// Decodes with a state machine: needed is how many continuation bytes the lead byte asks for, seen
// how many have arrived, and lower..upper bounds the next one.
std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // E0 then A0..BF rules out overlong three-byte forms, and ED then 80..9F keeps results out
        // of the surrogates U+D800..U+DFFF.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // F0 then 90..BF rules out overlong four-byte forms, and F4 then 80..8F stops results
        // above U+10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x07;
      } else {
        // Bytes 80..C1 and F5..FF never start a sequence, so each becomes one U+FFFD on its own.
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The sequence so far is one error; the byte starts afresh.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(0xFFFD);
      // Stepping back makes the loop read this byte again as a lead byte, so C3 41 gives U+FFFD
      // then A; i is at least 1 here because a lead byte came first.
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off by the end of input yields one U+FFFD, however many bytes it had.
  if (needed != 0) out.push_back(0xFFFD);
  return out;
}

// Picks the length from the code point's size; for U+00E9, c >> 6 is 3 giving C3 and c & 0x3F is
// 0x29 giving A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

namespace {

// Each set as a 128-bit mask over ASCII; every set also holds all code points above U+007E.
struct AsciiMask {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  // Sets bit c of low for 0..63 and bit c - 64 of high for 64..127; c must be below 128 or the
  // shift count passes 63.
  constexpr AsciiMask with(char32_t c) const {
    AsciiMask m = *this;
    if (c < 64) {
      m.low |= std::uint64_t{1} << c;
    } else {
      m.high |= std::uint64_t{1} << (c - 64);
    }
    return m;
  }
  constexpr AsciiMask with(std::string_view chars) const {
    AsciiMask m = *this;
    for (char c : chars) m = m.with(static_cast<char32_t>(c));
    return m;
  }
  constexpr bool has(char32_t c) const {
    return c < 64 ? ((low >> c) & 1) != 0 : ((high >> (c - 64)) & 1) != 0;
  }
};

constexpr AsciiMask make_c0_control() {
  AsciiMask m;
  for (char32_t c = 0; c < 0x20; ++c) m = m.with(c);
  return m.with(0x7F);
}

constexpr AsciiMask C0_CONTROL_SET = make_c0_control();
// Path, Userinfo, Component and FormUrlencoded each extend the set before them, starting from
// Query, so FormUrlencoded holds every character of Path.
constexpr AsciiMask FRAGMENT_SET = C0_CONTROL_SET.with(" \"<>`");
constexpr AsciiMask QUERY_SET = C0_CONTROL_SET.with(" \"#<>");
constexpr AsciiMask SPECIAL_QUERY_SET = QUERY_SET.with("'");
constexpr AsciiMask PATH_SET = QUERY_SET.with("?^`{}");
constexpr AsciiMask USERINFO_SET = PATH_SET.with("/:;=@[\\]|");
constexpr AsciiMask COMPONENT_SET = USERINFO_SET.with("$%&+,");
constexpr AsciiMask FORM_URLENCODED_SET = COMPONENT_SET.with("!'()~");

constexpr const AsciiMask& mask_of(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control:
      return C0_CONTROL_SET;
    case EncodeSet::Fragment:
      return FRAGMENT_SET;
    case EncodeSet::Query:
      return QUERY_SET;
    case EncodeSet::SpecialQuery:
      return SPECIAL_QUERY_SET;
    case EncodeSet::Path:
      return PATH_SET;
    case EncodeSet::Userinfo:
      return USERINFO_SET;
    case EncodeSet::Component:
      return COMPONENT_SET;
    case EncodeSet::FormUrlencoded:
      return FORM_URLENCODED_SET;
  }
  return C0_CONTROL_SET;
}

constexpr char UPPER_HEX[] = "0123456789ABCDEF";

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(UPPER_HEX[byte >> 4]);
  out.push_back(UPPER_HEX[byte & 0x0F]);
}

}  // namespace

// Testing c > 0x7E first means has() is only asked about 0..0x7E, the range the masks cover.
bool in_encode_set(EncodeSet set, char32_t c) { return c > 0x7E || mask_of(set).has(c); }

// Characters outside the set are ASCII and copied as one byte; others are UTF-8 encoded and each
// byte written as %XX in upper-case hex, so U+00E9 becomes %C3%A9.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(set, c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (char byte : bytes) append_percent_encoded_byte(out, static_cast<unsigned char>(byte));
}

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A '%' not followed by two hex digits is copied as it is, so %41 gives A while %4 and %zz
    // stay unchanged.
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(bytes[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace tavren::platform::url_detail

namespace tavren::platform {

using namespace url_detail;

// Splits on '&', drops empty pieces, and cuts each piece at its first '='; a piece without '='
// gets an empty value, so a=1&&b gives (a, 1) and (b, empty).
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  auto decode = [](std::string_view part) {
    // Plus signs become spaces before percent-decoding, so an encoded %2B still decodes to a
    // literal '+'.
    std::string plus_as_space(part);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    // Decoding then re-encoding UTF-8 replaces any invalid byte sequence left by percent-decoding
    // with the bytes of U+FFFD.
    return utf8_encode(utf8_decode(percent_decode(plus_as_space)));
  };
  std::size_t start = 0;
  // On empty input the single empty piece is skipped and start becomes 1, ending the loop with no
  // pairs.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view bytes = input.substr(start, end - start);
    if (!bytes.empty()) {
      const std::size_t equals = bytes.find('=');
      if (equals == std::string_view::npos) {
        output.emplace_back(decode(bytes), std::string());
      } else {
        output.emplace_back(decode(bytes.substr(0, equals)), decode(bytes.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return output;
}

std::string serialize_form_urlencoded(
    const std::vector<std::pair<std::string, std::string>>& tuples) {
  // Text is read as UTF-8, so invalid bytes come out as %EF%BF%BD; a space becomes '+', so (a b,
  // é) serializes as a+b=%C3%A9.
  auto encode = [](std::string& out, std::string_view text) {
    for (char32_t c : utf8_decode(text)) {
      if (c == ' ') {
        out.push_back('+');
      } else {
        append_percent_encoded(out, c, EncodeSet::FormUrlencoded);
      }
    }
  };
  std::string output;
  for (const auto& [name, value] : tuples) {
    if (!output.empty()) output.push_back('&');
    encode(output, name);
    output.push_back('=');
    encode(output, value);
  }
  return output;
}

}  // namespace tavren::platform
