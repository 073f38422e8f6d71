// Code points whose IDNA treatment changed after Unicode 15.0, the version ICU 72 implements.
// Reference data made from newer Unicode versions (the web-platform-tests IDNA files, the npm
// whatwg-url package) differs from our parser on them, and only on them.
#pragma once

#include <string>

namespace tavren::test {

enum NewerUnicode : unsigned {
  // U+1E9E maps to U+00DF since Unicode 15.1 (to "ss" before).
  SHARP_S = 1,
  // Georgian capitals U+10A0..U+10C5 map to their lowercase U+2D00..U+2D25 since 15.1
  // (disallowed before).
  GEORGIAN_CAPITAL = 2,
  // U+04C0, U+2132 and U+2183 map to their lowercase since 15.1 (disallowed before).
  NEW_LOWERCASE = 4,
  // CJK compatibility ideographs U+2F868, U+2F874, U+2F91F, U+2F95F and U+2F9BF map to their
  // unified ideographs since 15.1 (disallowed before).
  CJK_COMPATIBILITY = 8,
  // Default-ignorable code points (Hangul fillers, U+17B4/5, U+180E, U+206A..F, U+1D173..A)
  // are ignored since 15.1 (disallowed before).
  NOW_IGNORED = 16,
  // A code point that Unicode 15.0 leaves unassigned (such as CJK Extension J, Unicode 17.0).
  UNASSIGNED_IN_15_0 = 32,
};

// How the newer data treats one code point: its NewerUnicode bit (0 when unchanged) and what it
// becomes there (nothing for an ignored or unassigned code point, itself when unchanged).
struct NewerTreatment {
  unsigned reason = 0;
  std::u32string replacement;
};

NewerTreatment newer_treatment(char32_t c);

// The NewerUnicode bits of all code points of a UTF-8 text.
unsigned newer_unicode_reasons(const std::string& utf8);

}  // namespace tavren::test
