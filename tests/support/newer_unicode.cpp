/*
 * Gives the treatment that newer IDNA reference data applies to one code point, and ORs those
 * reason bits over every code point of a UTF-8 text.
 */
#include "support/newer_unicode.h"

#include <unicode/uchar.h>

#include "platform/url_internal.h"

namespace tavren::test {

NewerTreatment newer_treatment(char32_t c) {
  if (c == 0x1E9E) return {SHARP_S, U"\u00DF"};
  // U+10A1 becomes 0x10A1 - 0x10A0 + 0x2D00, which is U+2D01.
  if (c >= 0x10A0 && c <= 0x10C5) return {GEORGIAN_CAPITAL, std::u32string(1, c - 0x10A0 + 0x2D00)};
  if (c == 0x04C0) return {NEW_LOWERCASE, U"\u04CF"};
  if (c == 0x2132) return {NEW_LOWERCASE, U"\u214E"};
  if (c == 0x2183) return {NEW_LOWERCASE, U"\u2184"};
  if (c == 0x2F868) return {CJK_COMPATIBILITY, U"\u36FC"};
  if (c == 0x2F874) return {CJK_COMPATIBILITY, U"\u5F53"};
  if (c == 0x2F91F) return {CJK_COMPATIBILITY, U"\U000243AB"};
  if (c == 0x2F95F) return {CJK_COMPATIBILITY, U"\u7AEE"};
  if (c == 0x2F9BF) return {CJK_COMPATIBILITY, U"\u45D7"};
  if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x17B4 || c == 0x17B5 ||
      c == 0x180E || (c >= 0x206A && c <= 0x206F) || (c >= 0x1D173 && c <= 0x1D17A)) {
    return {NOW_IGNORED, U""};
  }
  // Noncharacters are unassigned for good, so they read the same in every version.
  const bool noncharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
  if (!noncharacter && !u_isdefined(static_cast<UChar32>(c))) return {UNASSIGNED_IN_15_0, U""};
  // Anything not caught above reads the same in both versions: reason 0, replaced by itself.
  return {0, std::u32string(1, c)};
}

unsigned newer_unicode_reasons(const std::string& utf8) {
  unsigned reasons = 0;
  // For example, text holding U+1E9E and U+10A0 gives 1 | 2 = 3.
  for (char32_t c : platform::url_detail::utf8_decode(utf8)) reasons |= newer_treatment(c).reason;
  return reasons;
}

}  // namespace tavren::test
