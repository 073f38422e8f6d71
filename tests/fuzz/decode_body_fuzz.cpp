// Any bytes through the text decoders. The first byte chooses what runs on the rest:
//   below 0x80: run_decoder with encoding (byte mod the number of encodings);
//   0x80 and up: decode_body, the rest being "CONTENT-TYPE\nBODY" or, without a line
//                feed, a body that came without a Content-Type.
// Every output must be well-formed UTF-8. On top of that:
//   - single-byte encodings agree with their compiled indexes byte for byte;
//   - UTF-8 agrees with ICU's conversion (one U+FFFD per maximal invalid subpart);
//   - UTF-16BE/LE agree with the decoding rules written out plainly below;
//   - x-user-defined maps 0x80 to 0xFF to U+F780 to U+F7FF, replacement gives one
//     U+FFFD for any non-empty input;
//   - ASCII-only input comes out unchanged through every ASCII-compatible decoder;
//   - a byte-order mark overrides the Content-Type, and no charset means UTF-8.
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding_tables.h"
#include "platform/mime_type.h"
#include "platform/text_decode.h"

namespace {

namespace tables = tavren::platform::encoding_tables;
using tavren::platform::Encoding;
using tavren::platform::kEncodingCount;
using tavren::platform::run_decoder;

[[noreturn]] void fail(const char* what, Encoding encoding) {
  std::fprintf(stderr, "%s (%.*s)\n", what,
               static_cast<int>(tavren::platform::encoding_name(encoding).size()),
               tavren::platform::encoding_name(encoding).data());
  std::abort();
}

// RFC 3629: shortest forms only, no surrogates, nothing above U+10FFFF.
bool well_formed_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string single_byte_from_index(Encoding encoding, std::string_view bytes) {
  const auto& index = tables::kSingleByte[static_cast<std::size_t>(encoding) -
                                          static_cast<std::size_t>(tables::kFirstSingleByte)];
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      append_utf8(out, index[b - 0x80] == 0 ? 0xFFFD : index[b - 0x80]);
    }
  }
  return out;
}

std::optional<std::string> utf8_by_icu(std::string_view bytes) {
  std::u16string units(bytes.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(length));
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    append_utf8(out, c);
  }
  return out;
}

// Code units two bytes at a time; a lead surrogate pairs with the next unit if that is a
// trail surrogate, else it is an error and the next unit is read on its own. A lone trail
// surrogate is an error; so is a dangling byte or lead surrogate at the end (one U+FFFD
// for both together).
std::string utf16_plainly(std::string_view bytes, bool big_endian) {
  std::string out;
  std::optional<char32_t> lead;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const char32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead) {
      const char32_t first = *lead;
      lead.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, 0xFFFD);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  if (lead || i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

bool ascii_compatible(Encoding encoding) {
  return encoding != Encoding::Replacement && encoding != Encoding::Utf16Be &&
         encoding != Encoding::Utf16Le;
}

void check_decoder(Encoding encoding, std::string_view bytes) {
  const std::string text = run_decoder(encoding, bytes);
  if (!well_formed_utf8(text)) fail("output is not well-formed UTF-8", encoding);

  const auto single_byte =
      static_cast<std::size_t>(encoding) - static_cast<std::size_t>(tables::kFirstSingleByte);
  if (single_byte < tables::kSingleByteCount) {
    if (text != single_byte_from_index(encoding, bytes)) fail("differs from the index", encoding);
  }
  switch (encoding) {
    case Encoding::Utf8:
      if (const auto icu = utf8_by_icu(bytes); icu && text != *icu) fail("differs from ICU", encoding);
      break;
    case Encoding::Utf16Be:
    case Encoding::Utf16Le:
      if (text != utf16_plainly(bytes, encoding == Encoding::Utf16Be)) {
        fail("differs from the UTF-16 rules", encoding);
      }
      break;
    case Encoding::XUserDefined: {
      std::string expected;
      for (unsigned char b : bytes) append_utf8(expected, b < 0x80 ? b : 0xF780 + b - 0x80);
      if (text != expected) fail("differs from the x-user-defined rule", encoding);
      break;
    }
    case Encoding::Replacement:
      if (text != (bytes.empty() ? "" : "\xEF\xBF\xBD")) fail("not one U+FFFD", encoding);
      break;
    default:
      break;
  }

  const bool plain_ascii = std::all_of(bytes.begin(), bytes.end(), [&](char c) {
    const auto b = static_cast<unsigned char>(c);
    if (encoding == Encoding::Iso2022Jp && (b == 0x0E || b == 0x0F || b == 0x1B)) return false;
    return b < 0x80;
  });
  if (plain_ascii && ascii_compatible(encoding) && text != bytes) {
    fail("ASCII did not come out unchanged", encoding);
  }
}

void check_decode_body(std::optional<std::string_view> content_type, std::string_view body) {
  const std::string text = tavren::platform::decode_body(body, content_type);
  if (!well_formed_utf8(text)) fail("decode_body output is not well-formed UTF-8", Encoding::Utf8);

  struct Bom {
    std::string_view bytes;
    Encoding encoding;
  };
  for (const Bom& bom : {Bom{"\xEF\xBB\xBF", Encoding::Utf8}, Bom{"\xFE\xFF", Encoding::Utf16Be},
                         Bom{"\xFF\xFE", Encoding::Utf16Le}}) {
    if (!body.starts_with(bom.bytes)) continue;
    if (text != run_decoder(bom.encoding, body.substr(bom.bytes.size()))) {
      fail("the byte-order mark did not win", bom.encoding);
    }
    return;
  }
  const auto mime = content_type ? tavren::platform::parse_mime_type(*content_type) : std::nullopt;
  if (!mime || !mime->parameter("charset")) {
    if (text != run_decoder(Encoding::Utf8, body)) fail("no charset but not UTF-8", Encoding::Utf8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] < 0x80) {
    check_decoder(static_cast<Encoding>(data[0] % kEncodingCount), rest);
    return 0;
  }
  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos) {
    check_decode_body(std::nullopt, rest);
  } else {
    check_decode_body(rest.substr(0, newline), rest.substr(newline + 1));
  }
  return 0;
}
