#include "platform/mime_type.h"

#include <algorithm>

namespace tavren::platform {
namespace {

// Tab, space, CR and LF; unlike ASCII whitespace, not form feed.
bool is_http_whitespace(char c) { return c == '\t' || c == ' ' || c == '\r' || c == '\n'; }

bool is_http_token(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Tab, 0x20 to 0x7E and 0x80 to 0xFF: what a quoted-string can carry.
bool is_http_quoted_string_token(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 0x20 && b <= 0x7E) || b >= 0x80;
}

bool all_http_tokens(std::string_view s) { return std::all_of(s.begin(), s.end(), is_http_token); }

std::string_view trim_trailing_http_whitespace(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads from `pos` up to (not including) the first character for which `stop` holds.
template <class Stop>
std::string_view collect_until(std::string_view input, std::size_t& pos, Stop stop) {
  const std::size_t start = pos;
  while (pos < input.size() && !stop(input[pos])) ++pos;
  return input.substr(start, pos - start);
}

// Fetch's "collect an HTTP quoted string" with extract-value set: `pos` is at the
// opening quote; returns the unescaped value and leaves `pos` after the closing quote
// (or at the end when the quote is never closed).
std::string collect_http_quoted_string(std::string_view input, std::size_t& pos) {
  std::string value;
  ++pos;  // the opening quote
  while (true) {
    value += collect_until(input, pos, [](char c) { return c == '"' || c == '\\'; });
    if (pos >= input.size()) break;
    const char quote_or_backslash = input[pos++];
    if (quote_or_backslash == '\\') {
      if (pos >= input.size()) {
        value += '\\';
        break;
      }
      value += input[pos++];
    } else {
      break;  // the closing quote
    }
  }
  return value;
}

}  // namespace

std::string MimeType::essence() const { return type + "/" + subtype; }

std::optional<std::string_view> MimeType::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string MimeType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    if (value.empty() || !all_http_tokens(value)) {
      out += '"';
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    } else {
      out += value;
    }
  }
  return out;
}

std::optional<MimeType> parse_mime_type(std::string_view input) {
  while (!input.empty() && is_http_whitespace(input.front())) input.remove_prefix(1);
  input = trim_trailing_http_whitespace(input);

  std::size_t pos = 0;
  const std::string_view type = collect_until(input, pos, [](char c) { return c == '/'; });
  if (type.empty() || !all_http_tokens(type)) return std::nullopt;
  if (pos >= input.size()) return std::nullopt;
  ++pos;  // the slash

  const std::string_view subtype =
      trim_trailing_http_whitespace(collect_until(input, pos, [](char c) { return c == ';'; }));
  if (subtype.empty() || !all_http_tokens(subtype)) return std::nullopt;

  MimeType mime{ascii_lowercase(type), ascii_lowercase(subtype), {}};

  while (pos < input.size()) {
    ++pos;  // the semicolon
    collect_until(input, pos, [](char c) { return !is_http_whitespace(c); });

    const std::string name =
        ascii_lowercase(collect_until(input, pos, [](char c) { return c == ';' || c == '='; }));
    if (pos < input.size()) {
      if (input[pos] == ';') continue;
      ++pos;  // the equals sign
    }
    if (pos >= input.size()) break;

    std::string value;
    if (input[pos] == '"') {
      value = collect_http_quoted_string(input, pos);
      // Whatever follows the closing quote up to the next semicolon is dropped.
      collect_until(input, pos, [](char c) { return c == ';'; });
    } else {
      value = std::string(trim_trailing_http_whitespace(
          collect_until(input, pos, [](char c) { return c == ';'; })));
      if (value.empty()) continue;
    }

    if (!name.empty() && all_http_tokens(name) &&
        std::all_of(value.begin(), value.end(), is_http_quoted_string_token) &&
        !mime.parameter(name)) {
      mime.parameters.emplace_back(name, std::move(value));
    }
  }
  return mime;
}

}  // namespace tavren::platform
