// Any bytes as a Content-Type value. Checks the record's shape (lower-case token type,
// subtype and parameter names, names unique, values of quoted-string characters) and that
// the serialized form parses back to the same record and serializes to itself.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/mime_type.h"

namespace {

using tavren::platform::MimeType;
using tavren::platform::parse_mime_type;

// Prints the reason and then the input, with bytes outside printable ASCII and the backslash
// itself as \xNN so the escaped form is unambiguous. Then it aborts so the fuzzer records the
// input.
[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n  input: ", what);
  for (unsigned char c : input) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

// The text must be non-empty and hold only lower-case letters, digits and token punctuation. An
// upper-case letter fails, so this also checks that the parser lower-cased the text.
bool lower_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Tab, printable ASCII and every byte from 0x80 up pass, and an empty value passes too.
bool quoted_string_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E) || b >= 0x80;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto mime = parse_mime_type(input);
  // Input that does not parse has nothing further to check.
  if (!mime) return 0;

  if (!lower_token(mime->type) || !lower_token(mime->subtype)) fail("type or subtype", input);
  if (mime->essence() != mime->type + "/" + mime->subtype) fail("essence", input);
  for (std::size_t i = 0; i < mime->parameters.size(); ++i) {
    const auto& [name, value] = mime->parameters[i];
    if (!lower_token(name)) fail("parameter name", input);
    if (!quoted_string_text(value)) fail("parameter value", input);
    // Comparing only with earlier names checks each pair of names once.
    for (std::size_t j = 0; j < i; ++j) {
      if (mime->parameters[j].first == name) fail("parameter name twice", input);
    }
    // With names unique, the lookup by name must return exactly this parameter's value.
    if (mime->parameter(name) != std::string_view(value)) fail("parameter lookup", input);
  }

  // Serializing and parsing must give an equal record, and serializing that record must give
  // identical text, so one pass reaches a fixed point.
  const std::string serialized = mime->serialize();
  const auto again = parse_mime_type(serialized);
  if (!again) fail("the serialized form does not parse", input);
  if (*again != *mime) fail("the serialized form parses to another record", input);
  if (again->serialize() != serialized) fail("serializing is not stable", input);
  return 0;
}
