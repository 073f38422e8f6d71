#include "rpc/records.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <limits>

namespace tavren::rpc {
namespace {

// The node's answers are read by this small reader rather than a general JSON
// library: nlohmann-json (the one Debian offers) turns a number beyond the range
// of a double into an error even inside a member we skip, quietly drops a leading
// byte-order mark and takes a NUL byte for the end of the input. Each of those would
// make us more or less lenient than the peer has a right to expect. The reader below
// checks the full RFC 8259 grammar in one pass, builds only the fields it keeps, and
// bounds nesting by MAX_JSON_DEPTH.

// Length of the well-formed UTF-8 character at s (1 for ASCII), or 0 when the bytes
// there are not one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t avail) {
  const unsigned b0 = s[0];
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 == 0xE0) {
    len = 3;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    len = 3;
  } else if (b0 == 0xED) {
    len = 3;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    len = 4;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    len = 4;
  } else if (b0 == 0xF4) {
    len = 4;
    hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < len || s[1] < lo || s[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

char32_t decode_utf8(const unsigned char* s, std::size_t len) {
  switch (len) {
    case 1:
      return s[0];
    case 2:
      return (char32_t{s[0] & 0x1Fu} << 6) | (s[1] & 0x3Fu);
    case 3:
      return (char32_t{s[0] & 0x0Fu} << 12) | (char32_t{s[1] & 0x3Fu} << 6) | (s[2] & 0x3Fu);
    default:
      return (char32_t{s[0] & 0x07u} << 18) | (char32_t{s[1] & 0x3Fu} << 12) |
             (char32_t{s[2] & 0x3Fu} << 6) | (s[3] & 0x3Fu);
  }
}

// UTF-8 for a code point up to U+10FFFF. Surrogates come out in the generalised
// three-byte form; that only happens for keys and skipped strings, where the bytes
// are compared with ASCII keys or dropped, never kept as text.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a lone surrogate escape (\ud800 without its partner) means. RFC 8259's
// grammar allows it, so a skipped string or a key may hold one; a text field may
// not, because its value must be valid UTF-8.
enum class LoneSurrogates { Allowed, Rejected };

enum class FieldKind { Text, U64, U32 };

template <class Record>
struct Field {
  std::string_view key;
  FieldKind kind;
  std::string Record::*text = nullptr;
  std::uint64_t Record::*u64 = nullptr;
  std::uint32_t Record::*u32 = nullptr;
};

constexpr std::array<Field<MiningWorkResponse>, 6> kWorkFields{{
    {"job_id", FieldKind::Text, &MiningWorkResponse::job_id},
    {"height", FieldKind::U64, nullptr, &MiningWorkResponse::height},
    {"target_bits", FieldKind::U32, nullptr, nullptr, &MiningWorkResponse::target_bits},
    {"header_blob_hex", FieldKind::Text, &MiningWorkResponse::header_blob_hex},
    {"expected_reward", FieldKind::U64, nullptr, &MiningWorkResponse::expected_reward},
    {"coinbase_blinding_hex", FieldKind::Text, &MiningWorkResponse::coinbase_blinding_hex},
}};

constexpr std::array<Field<MiningSubmitResponse>, 2> kSubmitFields{{
    {"status", FieldKind::Text, &MiningSubmitResponse::status},
    {"block_hash", FieldKind::Text, &MiningSubmitResponse::block_hash},
}};

// A cursor over the body. Every operation returns false at the first byte that
// cannot belong to valid JSON (or to the field being read); the caller then
// rejects the whole record, so no position is restored after a failure.
class Reader {
 public:
  explicit Reader(std::string_view body)
      : p_(reinterpret_cast<const unsigned char*>(body.data())), end_(p_ + body.size()) {}

  bool at_end() const { return p_ == end_; }
  bool peek(unsigned char c) const { return p_ != end_ && *p_ == c; }
  bool consume(unsigned char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }

  // JSON whitespace is these four bytes and nothing else (no BOM, no NUL).
  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // A string at the cursor; its unescaped bytes are appended to *out when out is
  // not null.
  bool read_string(std::string* out, LoneSurrogates lone) {
    if (!consume('"')) return false;
    for (;;) {
      const unsigned char* run = p_;
      while (p_ != end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (out) out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const unsigned char b = *p_;
      if (b == '"') {
        ++p_;
        return true;
      }
      if (b < 0x20) return false;  // control characters must be escaped
      if (b >= 0x80) {
        const std::size_t n = utf8_sequence_length(p_, static_cast<std::size_t>(end_ - p_));
        if (n == 0) return false;
        if (out) out->append(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        continue;
      }
      ++p_;  // the backslash
      if (p_ == end_) return false;
      const unsigned char e = *p_++;
      char decoded = 0;
      switch (e) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u': {
          char32_t cp = 0;
          if (!read_u_escape(cp, lone)) return false;
          if (out) append_utf8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) *out += decoded;
    }
  }

  // An integer field: decimal digits only, no sign, fraction or exponent, no
  // leading zero, at most `max`.
  bool read_unsigned(std::uint64_t max, std::uint64_t& value) {
    Number n;
    if (!read_number(n) || n.negative || n.fraction_or_exponent) return false;
    std::uint64_t v = 0;
    for (const unsigned char* d = n.digits; d != n.digits_end; ++d) {
      const unsigned digit = *d - '0';
      if (v > (max - digit) / 10) return false;
      v = v * 10 + digit;
    }
    value = v;
    return true;
  }

  // Any JSON value, checked and dropped. `depth` counts the arrays and objects
  // that already enclose it.
  bool skip_value(std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return read_string(nullptr, LoneSurrogates::Allowed);
      case '{':
        if (depth >= MAX_JSON_DEPTH) return false;
        ++p_;
        skip_whitespace();
        if (consume('}')) return true;
        for (;;) {
          if (!read_string(nullptr, LoneSurrogates::Allowed)) return false;
          skip_whitespace();
          if (!consume(':')) return false;
          skip_whitespace();
          if (!skip_value(depth + 1)) return false;
          skip_whitespace();
          if (consume('}')) return true;
          if (!consume(',')) return false;
          skip_whitespace();
        }
      case '[':
        if (depth >= MAX_JSON_DEPTH) return false;
        ++p_;
        skip_whitespace();
        if (consume(']')) return true;
        for (;;) {
          if (!skip_value(depth + 1)) return false;
          skip_whitespace();
          if (consume(']')) return true;
          if (!consume(',')) return false;
          skip_whitespace();
        }
      case 't':
        return read_literal("true");
      case 'f':
        return read_literal("false");
      case 'n':
        return read_literal("null");
      default: {
        Number n;
        return read_number(n);
      }
    }
  }

 private:
  struct Number {
    bool negative = false;
    bool fraction_or_exponent = false;
    const unsigned char* digits = nullptr;  // the integer part
    const unsigned char* digits_end = nullptr;
  };

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?  Any size is fine here;
  // only integer fields look at the value.
  bool read_number(Number& n) {
    n.negative = consume('-');
    n.digits = p_;
    if (consume('0')) {
      // a leading zero stands alone; a digit after it is left for the caller to reject
    } else if (p_ != end_ && is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    n.digits_end = p_;
    if (consume('.')) {
      n.fraction_or_exponent = true;
      if (!skip_digits()) return false;
    }
    if (consume('e') || consume('E')) {
      n.fraction_or_exponent = true;
      if (!consume('+')) consume('-');
      if (!skip_digits()) return false;
    }
    return true;
  }

  bool skip_digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    return p_ != start;
  }

  bool read_literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool read_hex4(char32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_digit_value(p_[i]);
      if (v < 0) return false;
      unit = (unit << 4) | static_cast<char32_t>(v);
    }
    p_ += 4;
    return true;
  }

  // After "\u": one code unit, or a surrogate pair written as two escapes.
  bool read_u_escape(char32_t& cp, LoneSurrogates lone) {
    if (!read_hex4(cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Pair only with a low surrogate that follows at once; anything else leaves
      // this one alone and is read as an escape of its own.
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        const unsigned char* save = p_;
        p_ += 2;
        char32_t low = 0;
        if (read_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          return true;
        }
        p_ = save;
      }
      return lone == LoneSurrogates::Allowed;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) return lone == LoneSurrogates::Allowed;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

template <class Record>
bool read_field(Reader& reader, const Field<Record>& field, Record& record) {
  switch (field.kind) {
    case FieldKind::Text:
      return reader.read_string(&(record.*field.text), LoneSurrogates::Rejected);
    case FieldKind::U64:
      return reader.read_unsigned(std::numeric_limits<std::uint64_t>::max(), record.*field.u64);
    case FieldKind::U32: {
      std::uint64_t v = 0;
      if (!reader.read_unsigned(std::numeric_limits<std::uint32_t>::max(), v)) return false;
      record.*field.u32 = static_cast<std::uint32_t>(v);
      return true;
    }
  }
  return false;
}

// {"key": value, ...}: every field exactly once, in any order; other members are
// checked and skipped.
template <class Record, std::size_t N>
bool read_object_form(Reader& reader, const std::array<Field<Record>, N>& fields, Record& record) {
  reader.consume('{');
  reader.skip_whitespace();
  std::array<bool, N> seen{};
  std::string key;
  if (!reader.consume('}')) {
    for (;;) {
      key.clear();
      if (!reader.read_string(&key, LoneSurrogates::Allowed)) return false;
      reader.skip_whitespace();
      if (!reader.consume(':')) return false;
      reader.skip_whitespace();
      std::size_t i = 0;
      while (i < N && fields[i].key != key) ++i;
      if (i < N) {
        if (seen[i]) return false;  // a repeated field, even with an equal value
        seen[i] = true;
        if (!read_field(reader, fields[i], record)) return false;
      } else if (!reader.skip_value(1)) {
        return false;
      }
      reader.skip_whitespace();
      if (reader.consume('}')) break;
      if (!reader.consume(',')) return false;
      reader.skip_whitespace();
    }
  }
  for (bool s : seen) {
    if (!s) return false;
  }
  return true;
}

// [v1, v2, ...]: exactly the fields' values, in declaration order.
template <class Record, std::size_t N>
bool read_array_form(Reader& reader, const std::array<Field<Record>, N>& fields, Record& record) {
  reader.consume('[');
  reader.skip_whitespace();
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) {
      if (!reader.consume(',')) return false;
      reader.skip_whitespace();
    }
    if (!read_field(reader, fields[i], record)) return false;
    reader.skip_whitespace();
  }
  return reader.consume(']');
}

template <class Record, std::size_t N>
std::expected<Record, Rejection> read_record(std::string_view body,
                                             const std::array<Field<Record>, N>& fields) {
  Reader reader(body);
  Record record{};
  reader.skip_whitespace();
  bool ok = false;
  if (reader.peek('{')) {
    ok = read_object_form(reader, fields, record);
  } else if (reader.peek('[')) {
    ok = read_array_form(reader, fields, record);
  }
  if (ok) {
    reader.skip_whitespace();
    ok = reader.at_end();
  }
  if (!ok) return std::unexpected(Rejection{});
  return record;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

bool shown_escaped(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_GENERAL_OTHER_TYPES:  // unassigned
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

void append_hex(std::string& out, std::uint32_t v) {
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

// The character between the quotes of the InvalidHexCharacter description.
std::string shown_character(std::string_view c) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(c.data());
  std::size_t i = 0;
  while (i < c.size()) {
    const std::size_t n = utf8_sequence_length(s + i, c.size() - i);
    if (n == 0) {
      out += "\\x";
      if (s[i] < 0x10) out += '0';
      append_hex(out, s[i]);
      ++i;
      continue;
    }
    const char32_t cp = decode_utf8(s + i, n);
    switch (cp) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\'': out += "\\'"; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && shown_escaped(cp))) {
          out += "\\u{";
          append_hex(out, static_cast<std::uint32_t>(cp));
          out += '}';
        } else {
          out.append(c.substr(i, n));
        }
    }
    i += n;
  }
  return out;
}

}  // namespace

std::expected<MiningWorkResponse, Rejection> parse_work_response(std::string_view body) {
  return read_record(body, kWorkFields);
}

std::expected<MiningSubmitResponse, Rejection> parse_submit_response(std::string_view body) {
  return read_record(body, kSubmitFields);
}

std::string encode_submit_request(const MiningSubmitRequest& request) {
  std::string out;
  out.reserve(80 + request.job_id.size() + request.miner_address.size() +
              request.coinbase_blinding_hex.size());
  out += "{\"job_id\":";
  append_json_string(out, request.job_id);
  out += ",\"nonce\":";
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  const auto r = std::to_chars(digits, digits + sizeof digits, request.nonce);
  out.append(digits, r.ptr);
  out += ",\"miner_address\":";
  append_json_string(out, request.miner_address);
  out += ",\"coinbase_blinding_hex\":";
  append_json_string(out, request.coinbase_blinding_hex);
  out += '}';
  return out;
}

std::string HexDecodeError::debug_description() const {
  switch (kind) {
    case Kind::OddLength:
      return "OddLength";
    case Kind::InvalidHexCharacter:
      return "InvalidHexCharacter { c: '" + shown_character(c) + "', index: " + std::to_string(index) +
             " }";
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, HexDecodeError> decode_header_blob(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::unexpected(HexDecodeError{.kind = HexDecodeError::Kind::OddLength});
  }
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(hex.data());
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const int v = hex_digit_value(s[i]);
    if (v < 0) {
      std::size_t n = utf8_sequence_length(s + i, hex.size() - i);
      if (n == 0) n = 1;  // not UTF-8: the single byte
      return std::unexpected(HexDecodeError{.kind = HexDecodeError::Kind::InvalidHexCharacter,
                                            .c = std::string(hex.substr(i, n)),
                                            .index = i});
    }
    bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : bytes[i / 2] | v);
  }
  return bytes;
}

}  // namespace tavren::rpc
