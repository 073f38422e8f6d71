// Any bytes as a header blob: checks the result against the decoding rules written
// out plainly, and that an error's description is safe to print.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rpc/records.h"

namespace {

// The reference for what counts as a digit, kept apart from the decoder: the value of a hex digit
// in either case, or -1 for any other byte.
int digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = tavren::rpc::HexDecodeError::Kind;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = tavren::rpc::decode_header_blob(text);

  // An odd length must be reported even when a non-digit is present, because the length is checked
  // before any character.
  if (size % 2 != 0) {
    if (decoded || decoded.error().kind != Kind::OddLength) fail("odd length not reported");
    if (decoded.error().debug_description() != "OddLength") fail("OddLength description");
    return 0;
  }
  // bad stops at the first non-digit, or at size when every byte is a digit.
  std::size_t bad = 0;
  while (bad < size && digit(data[bad]) >= 0) ++bad;
  if (bad == size) {
    if (!decoded || decoded->size() != size / 2) fail("hex text not decoded");
    for (std::size_t i = 0; i < decoded->size(); ++i) {
      // Each byte is the high digit times 16 plus the low one: "aF" gives 10*16+15 = 175.
      if ((*decoded)[i] != digit(data[2 * i]) * 16 + digit(data[2 * i + 1])) fail("wrong byte");
    }
    return 0;
  }
  if (decoded || decoded.error().kind != Kind::InvalidHexCharacter) fail("bad character not reported");
  const auto& error = decoded.error();
  if (error.index != bad) fail("wrong index");
  // c may span up to four bytes of one UTF-8 character, but it must start at index and match the
  // text there.
  if (error.c.empty() || error.c.size() > 4 || error.c.front() != text[bad] ||
      text.substr(bad, error.c.size()) != error.c) {
    fail("c is not the character at index");
  }
  const std::string d = error.debug_description();
  const std::string tail = "', index: " + std::to_string(bad) + " }";
  if (!d.starts_with("InvalidHexCharacter { c: '") || !d.ends_with(tail)) fail("description shape");
  // No byte below 0x20 and no DEL may appear, so every control reached the description escaped.
  // Bytes from 0x80 up pass this check.
  for (unsigned char ch : d) {
    if (ch < 0x20 || ch == 0x7F) fail("control byte in the description");
  }
  return 0;
}
