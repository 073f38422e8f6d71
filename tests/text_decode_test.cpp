/*
 * Tests the text decoders against the data files kept in the shared encoding folder: every label
 * in encodings.json, and every index file run through its decoder. Small helpers build byte
 * strings, turn the decoders' UTF-8 back into code points and render both as hex, so failures read
 * as code point lists. Index loads a pointer table, Mismatches folds thousands of tiny decodes
 * into one report, and Coverage checks that every listed pointer was reached. Exhaustive loops
 * compute the Standard's pointer for each lead and trail byte, case tables pin error handling down
 * byte by byte, and the last tests cover the byte-order mark in decode and charset choice in
 * decode_body.
 */
#include "platform/text_decode.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tavren::platform {
namespace {

// Every index file and encodings.json are read from the encoding folder under the data directory
// set at build time. A missing file shows up as a failed open in read_index or as a failed ASSERT
// in the label test.
const std::filesystem::path kEncodingData =
    std::filesystem::path(TAVREN_SHARED_DATA_DIR) / "encoding";

// ---- helpers ----

std::string bytes(std::initializer_list<int> values) {
  // Each int is narrowed to char, so 0x80 to 0xFF become the raw byte. bytes({0x82, 0xA0}) is the
  // Shift_JIS input used below for U+3042.
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Encodes by hand, so the expected bytes never come from the code under test. U+20AC gives 0xE2
// (0xE0 | 0x2), 0x82 (0x80 | 0x02) and 0xAC (0x80 | 0x2C). Callers leave out surrogates
// themselves.
std::string utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t cp : code_points) {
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
  return out;
}

// Reads back well-formed UTF-8 (the decoders' output) as code points.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The length comes from the lead byte alone and continuation bytes are not checked, which is
    // why this only reads the decoders' well-formed output. Trace E2 82 AC: length 3, cp starts at
    // 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1   ? b
                  : length == 2 ? (b & 0x1F)
                  : length == 3 ? (b & 0x0F)
                                : (b & 0x07);
    for (int k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += cp;
    i += length;
  }
  return out;
}

// Produces uppercase two-digit hex separated by spaces, such as "E2 82 AC", for failure messages.
std::string hex_bytes(std::string_view data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string hex_code_points(std::u32string_view cps) {
  std::string out;
  char buffer[16];
  for (char32_t cp : cps) {
    // %04X pads to at least four digits, so output reads "U+0041 U+1F600". The separator is added
    // only once out is non-empty. Sixteen bytes hold the space, "U+" and up to eight hex digits.
    std::snprintf(buffer, sizeof buffer, "%sU+%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(cp));
    out += buffer;
  }
  return out;
}

// An index file of the Standard: pointer -> code point, 0 for pointers not listed.
struct Index {
  std::string name;
  // Indexed by pointer. Gaps and pointers past the last line hold 0, so 0 also means "no mapping".
  std::vector<char32_t> code_points;
  // Counts data lines read, which differs from code_points.size(); that size is one past the
  // highest pointer.
  std::size_t entries = 0;

  // Negative pointers (the tests' -1 for a trail byte outside the pair ranges) and pointers beyond
  // the table both give 0, so callers never range-check before a lookup.
  char32_t at(long pointer) const {
    return pointer >= 0 && static_cast<std::size_t>(pointer) < code_points.size()
               ? code_points[pointer]
               : 0;
  }
};

// Builds the table line by line. Blank lines and '#' lines are skipped; each other line gives a
// decimal pointer and a hex code point (base-16 std::stoul accepts a leading 0x). The vector grows
// to pointer + 1 when needed. A file that cannot be opened is recorded as a failure but still
// returns an empty Index, so the calling test carries on and fails its own checks.
Index read_index(const std::string& stem) {
  Index index{stem, {}, 0};
  std::ifstream in(kEncodingData / ("index-" + stem + ".txt"));
  EXPECT_TRUE(in) << "cannot open index-" << stem << ".txt under " << kEncodingData;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long pointer = 0;
    std::string code_point;
    fields >> pointer >> code_point;
    if (index.code_points.size() <= static_cast<std::size_t>(pointer))
      index.code_points.resize(pointer + 1);
    index.code_points[pointer] = static_cast<char32_t>(std::stoul(code_point, nullptr, 16));
    ++index.entries;
  }
  return index;
}

// Collects mismatches of many small decodes and reports the first few.
class Mismatches {
 public:
  // Decodes one input, reads the UTF-8 back as code points and compares. Only the first ten
  // mismatches go into the report, but count_ keeps counting, so expect_none shows the full
  // number.
  void check(Encoding encoding, const std::string& input, std::u32string_view expected) {
    ++checked_;
    const std::u32string got = code_points(run_decoder(encoding, input));
    if (got == expected) return;
    if (++count_ <= 10) {
      report_ += std::string(encoding_name(encoding)) + " " + hex_bytes(input) + ": expected [" +
                 hex_code_points(expected) + "], got [" + hex_code_points(got) + "]\n";
    }
  }
  std::size_t checked() const { return checked_; }
  // Gives one EXPECT for a whole sweep instead of thousands of separate failures, with the
  // collected report as its message.
  void expect_none() const { EXPECT_EQ(count_, 0u) << report_; }

 private:
  std::size_t checked_ = 0;
  std::size_t count_ = 0;
  std::string report_;
};

// Marks which entries of an index a test reached, to show every one was checked.
class Coverage {
 public:
  // Holds a reference to the Index, so the Index must outlive the Coverage; each test declares it
  // as a local first. seen_ has one flag per table slot.
  explicit Coverage(const Index& index) : index_(index), seen_(index.code_points.size()) {}
  void mark(long pointer) {
    // Ignores pointers with no mapping, -1 included, so every probe can be marked and only listed
    // entries count.
    if (index_.at(pointer) != 0) seen_[pointer] = true;
  }
  // Counts listed entries that were never marked and names the first one. A loop whose pointer
  // arithmetic skips part of the table therefore fails even if every decode it did try was right.
  void expect_all_seen() const {
    std::size_t missing = 0;
    long first_missing = -1;
    for (std::size_t p = 0; p < seen_.size(); ++p) {
      if (index_.code_points[p] != 0 && !seen_[p]) {
        if (missing++ == 0) first_missing = static_cast<long>(p);
      }
    }
    EXPECT_EQ(missing, 0u) << "index-" << index_.name << ".txt: pointer " << first_missing
                           << " and others never decoded";
  }

 private:
  const Index& index_;
  std::vector<bool> seen_;
};

// What a two-byte decoder yields for a lead whose pair has no code point: U+FFFD, and
// an ASCII second byte is handed back and decoded on its own.
std::u32string unmapped(int trail) {
  // With second byte 0x3C the result is U+FFFD then '<'. With second byte 0x80 it is U+FFFD alone.
  std::u32string out = U"\uFFFD";
  if (trail < 0x80) out += static_cast<char32_t>(trail);
  return out;
}

// Gives the expected result of one two-byte probe: the index entry if the pointer has one,
// otherwise the unmapped form for that trail byte.
std::u32string expect_from(const Index& index, long pointer, int trail) {
  const char32_t cp = index.at(pointer);
  return cp != 0 ? std::u32string(1, cp) : unmapped(trail);
}

// ---- labels ----

TEST(GetEncoding, EveryLabelOfTheStandard) {
  // The file is an array of groups, each holding encodings that carry a name and their labels.
  // Each label must resolve to the encoding of that name in three spellings: as given,
  // upper-cased, and padded with ASCII whitespace on both sides.
  std::ifstream in(kEncodingData / "encodings.json");
  ASSERT_TRUE(in);
  const auto groups = nlohmann::json::parse(in);
  std::set<std::string> names;
  std::size_t labels = 0;
  for (const auto& group : groups) {
    for (const auto& entry : group["encodings"]) {
      const std::string name = entry["name"];
      names.insert(name);
      for (const auto& label_json : entry["labels"]) {
        const std::string label = label_json;
        ++labels;
        std::string upper = label;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The padding uses space, tab, LF, FF and CR, the whitespace a label lookup trims.
        // Vertical tab is not among them, as NotLabels checks.
        for (const std::string& spelling : {label, upper, " \t\n\f\r" + label + "\r\f\n\t "}) {
          const auto encoding = get_encoding(spelling);
          // The ASSERT ends the whole test at the first label that fails to resolve.
          ASSERT_TRUE(encoding) << "label '" << spelling << "'";
          EXPECT_EQ(encoding_name(*encoding), name) << "label '" << spelling << "'";
        }
      }
    }
  }
  // The file must name exactly as many distinct encodings as kEncodingCount. The floor on labels
  // catches a file that was read only in part.
  EXPECT_EQ(names.size(), kEncodingCount);
  EXPECT_GT(labels, 200u);
}

TEST(GetEncoding, NotLabels) {
  using namespace std::string_view_literals;
  // The sv literals keep embedded NULs, so "utf-8\0" really ends in a NUL byte instead of being
  // cut to "utf-8". The list covers near misses: inner spaces, wrong punctuation, trailing junk,
  // untrimmed whitespace such as \v and 0xA0, control bytes and an over-long string.
  for (std::string_view text :
       {""sv, " "sv, "utf-7"sv, "utf 8"sv, "utf-8 x"sv, "latin-1"sv, "utf-16-le"sv, "x-sjis-"sv,
        "\vutf-8"sv, "utf-8\v"sv, "\xA0utf-8"sv, "utf-8\0"sv, "iso-8859-1\x01"sv, "windows-1252x"sv,
        "big5-hkscs-2008"sv, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"sv}) {
    EXPECT_FALSE(get_encoding(text)) << "'" << text << "'";
  }
  // Only ASCII letters fold: U+212A KELVIN SIGN is no "k".
  EXPECT_FALSE(get_encoding("\xE2\x84\xAAoi8-r"));
  // Checks that aliases reach their target encoding: latin1 goes to windows-1252, bare utf-16 goes
  // to UTF-16LE, and case is folded for ISO-8859-8-I.
  EXPECT_EQ(get_encoding("latin1"), Encoding::Windows1252);
  EXPECT_EQ(get_encoding("utf-16"), Encoding::Utf16Le);
  EXPECT_EQ(get_encoding("ISO-8859-8-I"), Encoding::Iso8859_8I);
}

// ---- every index through its decoders ----

TEST(Decoders, SingleByteEncodingsMatchTheirIndexes) {
  // Relies on the single-byte encodings lying together in Encoding from Ibm866 to XMacCyrillic.
  // Each is checked against the index file named by its lower-cased name.
  for (auto e = static_cast<std::size_t>(Encoding::Ibm866);
       e <= static_cast<std::size_t>(Encoding::XMacCyrillic); ++e) {
    const auto encoding = static_cast<Encoding>(e);
    std::string stem(encoding_name(encoding));
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // ISO-8859-8-I has no index file of its own and decodes with the ISO-8859-8 table.
    if (stem == "iso-8859-8-i") stem = "iso-8859-8";
    const Index index = read_index(stem);

    std::string all_bytes;
    std::u32string expected;
    // High byte b looks up pointer b - 0x80, so 0x80 is pointer 0 and 0xFF is pointer 127. An
    // unlisted pointer must give U+FFFD. All 256 bytes go through one decode.
    for (int b = 0; b < 256; ++b) {
      all_bytes += static_cast<char>(b);
      expected += b < 0x80             ? static_cast<char32_t>(b)
                  : index.at(b - 0x80) ? index.at(b - 0x80)
                                       : U'\uFFFD';
    }
    // Comparing hex renderings makes a failure print readable code point lists rather than raw
    // UTF-32.
    EXPECT_EQ(hex_code_points(code_points(run_decoder(encoding, all_bytes))),
              hex_code_points(expected))
        << encoding_name(encoding);
  }
}

TEST(Decoders, XUserDefinedMapsHighBytesToPrivateUse) {
  std::string all_bytes;
  std::u32string expected;
  for (int b = 0; b < 256; ++b) {
    all_bytes += static_cast<char>(b);
    // Each high byte b maps to 0xF780 + (b - 0x80), so 0x80 gives U+F780 and 0xFF gives U+F7FF.
    expected += b < 0x80 ? static_cast<char32_t>(b) : static_cast<char32_t>(0xF780 + b - 0x80);
  }
  EXPECT_EQ(code_points(run_decoder(Encoding::XUserDefined, all_bytes)), expected);
}

// Every lead byte with every second byte, for GBK and gb18030 (whose four-byte form is
// tested below).
TEST(Decoders, Gb18030TwoBytePairs) {
  const Index index = read_index("gb18030");
  Coverage coverage(index);
  Mismatches mismatches;
  // Both encodings share the gb18030 index, so the same expectations apply to each, and either
  // one's probes satisfy the coverage check.
  for (Encoding encoding : {Encoding::Gb18030, Encoding::Gbk}) {
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        if (trail >= 0x30 && trail <= 0x39) continue;  // a four-byte sequence
        long pointer = -1;
        if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE)) {
          // Trails 0x40 to 0x7E and 0x80 to 0xFE give 190 slots per lead; subtracting 0x41 above
          // 0x7F skips that byte. So 0x81 0x41 is pointer 1, 0x81 0x80 is 63 and 0x82 0x40 is 190.
          // Any other trail keeps -1 and must decode as unmapped.
          pointer = (lead - 0x81) * 190 + trail - (trail < 0x7F ? 0x40 : 0x41);
        }
        coverage.mark(pointer);
        mismatches.check(encoding, bytes({lead, trail}), expect_from(index, pointer, trail));
      }
    }
  }
  mismatches.expect_none();
  coverage.expect_all_seen();
}

// All 126 x 10 x 126 x 10 four-byte sequences in one input, against index gb18030 ranges.
TEST(Decoders, Gb18030FourByteSequences) {
  const Index ranges_file = read_index("gb18030-ranges");
  std::vector<std::pair<long, char32_t>> ranges;
  for (std::size_t p = 0; p < ranges_file.code_points.size(); ++p) {
    // Pointer 0 is kept whatever value it read, so the list always starts at pointer 0 and the
    // decrement after upper_bound never steps before begin().
    if (ranges_file.code_points[p] != 0 || p == 0)
      ranges.emplace_back(static_cast<long>(p), ranges_file.code_points[p]);
  }
  // Stops the test if the ranges file does not have the expected number of entries, before any of
  // them is used.
  ASSERT_EQ(ranges.size(), 207u);
  const auto ranges_code_point = [&](long pointer) -> char32_t {
    // Pointers above 39419 and below 189000, and those above 1237575, have no code point. Pointer
    // 7457 is taken out of the ranges and maps to U+E7C7. Any other pointer takes the last range
    // starting at or below it and adds its offset into that range.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return U'\uFFFD';
    if (pointer == 7457) return 0xE7C7;
    auto it = std::upper_bound(ranges.begin(), ranges.end(), pointer,
                               [](long p, const auto& range) { return p < range.first; });
    --it;
    return static_cast<char32_t>(it->second + pointer - it->first);
  };

  std::string input;
  std::u32string expected;
  // 126 × 10 × 126 × 10 gives 1,587,600 four-byte sequences, about 6.35 million bytes. They are
  // built into one string, so a single decode also covers sequences that follow one another.
  input.reserve(126 * 10 * 126 * 10 * 4);
  for (int b1 = 0x81; b1 <= 0xFE; ++b1) {
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          input += bytes({b1, b2, b3, b4});
          // The pointer is (b1 - 0x81) * 12600 + (b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + (b4 -
          // 0x30). For 0x84 0x31 0xA4 0x39 that is 37800 + 1260 + 350 + 9 = 39419, the last before
          // the gap. For 0xE3 0x32 0x9A 0x35 it is 1234800 + 2520 + 250 + 5 = 1237575, the last of
          // all.
          expected += ranges_code_point((b1 - 0x81L) * 12600 + (b2 - 0x30) * 1260 +
                                        (b3 - 0x81) * 10 + b4 - 0x30);
        }
      }
    }
  }
  const std::u32string got = code_points(run_decoder(Encoding::Gb18030, input));
  // Each four-byte sequence must give exactly one code point, so the sizes must match before
  // elements are paired. Position i then belongs to input bytes 4i to 4i + 3, which the substr
  // below prints.
  ASSERT_EQ(got.size(), expected.size());
  std::size_t wrong = 0;
  // Stops after ten differences to keep the log short.
  for (std::size_t i = 0; i < got.size() && wrong < 10; ++i) {
    if (got[i] != expected[i]) {
      ++wrong;
      ADD_FAILURE() << hex_bytes(input.substr(i * 4, 4)) << ": expected "
                    << hex_code_points({&expected[i], 1}) << ", got "
                    << hex_code_points({&got[i], 1});
    }
  }

  // Landmarks, worked out by hand from the Standard's formula.
  struct Landmark {
    std::string input;
    char32_t code_point;
  } landmarks[] = {
      {bytes({0x81, 0x30, 0x81, 0x30}), 0x0080},   {bytes({0x81, 0x35, 0xF4, 0x37}), 0xE7C7},
      {bytes({0x84, 0x31, 0xA4, 0x39}), 0xFFFF},   {bytes({0x84, 0x31, 0xA5, 0x30}), 0xFFFD},
      {bytes({0x8F, 0x39, 0xFE, 0x39}), 0xFFFD},   {bytes({0x90, 0x30, 0x81, 0x30}), 0x10000},
      {bytes({0xE3, 0x32, 0x9A, 0x35}), 0x10FFFF}, {bytes({0xE3, 0x32, 0x9A, 0x36}), 0xFFFD},
      {bytes({0xFE, 0x39, 0xFE, 0x39}), 0xFFFD},
  };
  // Each landmark is decoded on its own, apart from the bulk input. 0x81 0x35 0xF4 0x37 is pointer
  // 0 + 6300 + 1150 + 7 = 7457, the special case above, and 0x90 0x30 0x81 0x30 is 189000, the
  // first pointer past the gap.
  for (const auto& l : landmarks) {
    EXPECT_EQ(code_points(run_decoder(Encoding::Gb18030, l.input)), std::u32string(1, l.code_point))
        << hex_bytes(l.input);
  }
}

TEST(Decoders, Big5Pairs) {
  const Index index = read_index("big5");
  Coverage coverage(index);
  Mismatches mismatches;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      long pointer = -1;
      if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE)) {
        // A lead has 157 trail slots: 0x40 to 0x7E give 0 to 62, and 0xA1 to 0xFE give 63 to 156
        // (trail - 0x62). Trails 0x7F to 0xA0 keep -1.
        pointer = (lead - 0x81) * 157 + trail - (trail < 0x7F ? 0x40 : 0x62);
      }
      coverage.mark(pointer);
      std::u32string expected;
      // These four pointers decode to a base letter followed by a combining mark instead of one
      // index entry. For example, 0x88 0x62 is 7 * 157 + 34 = 1133.
      switch (pointer) {
        case 1133:
          expected = U"\u00CA\u0304";
          break;
        case 1135:
          expected = U"\u00CA\u030C";
          break;
        case 1164:
          expected = U"\u00EA\u0304";
          break;
        case 1166:
          expected = U"\u00EA\u030C";
          break;
        default:
          expected = expect_from(index, pointer, trail);
      }
      mismatches.check(Encoding::Big5, bytes({lead, trail}), expected);
    }
  }
  mismatches.expect_none();
  coverage.expect_all_seen();
}

TEST(Decoders, EucKrPairs) {
  const Index index = read_index("euc-kr");
  Coverage coverage(index);
  Mismatches mismatches;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      // Trails 0x41 to 0xFE give 190 slots per lead with no gap. For example, 0xB0 0xA1 is 47 *
      // 190 + 96 = 9026.
      const long pointer =
          (trail >= 0x41 && trail <= 0xFE) ? (lead - 0x81) * 190 + trail - 0x41 : -1;
      coverage.mark(pointer);
      mismatches.check(Encoding::EucKr, bytes({lead, trail}), expect_from(index, pointer, trail));
    }
  }
  mismatches.expect_none();
  coverage.expect_all_seen();
}

TEST(Decoders, ShiftJisPairs) {
  const Index index = read_index("jis0208");
  Coverage coverage(index);
  Mismatches mismatches;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;  // single bytes
    for (int trail = 0; trail < 256; ++trail) {
      long pointer = -1;
      if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)) {
        // Leads 0x81 to 0x9F count from 0x81 and leads 0xE0 to 0xFC count from 0xC1, so the two
        // lead ranges form one run of rows 188 wide. 0x9F is row 30 and 0xE0 is row 31, pointer
        // 5828.
        pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
      }
      coverage.mark(pointer);
      // Pointers 8836 to 10715 are expected by formula, not from the index, as private use from
      // U+E000. 0xF0 0x40 is 47 * 188 = 8836, giving U+E000. 0xF9 0xFC is 56 * 188 + 187 = 10715,
      // giving U+E757.
      const std::u32string expected =
          (pointer >= 8836 && pointer <= 10715)
              ? std::u32string(1, static_cast<char32_t>(0xE000 + pointer - 8836))
              : expect_from(index, pointer, trail);
      mismatches.check(Encoding::ShiftJis, bytes({lead, trail}), expected);
    }
  }
  mismatches.expect_none();
  coverage.expect_all_seen();
}

TEST(Decoders, ShiftJisSingleBytes) {
  Mismatches mismatches;
  for (int b = 0; b < 256; ++b) {
    std::u32string expected;
    // Bytes up to and including 0x80 decode to the same value. 0xA1 to 0xDF are half-width
    // katakana, from U+FF61 up to U+FF9F. A lone lead byte falls in the last branch because the
    // input ends right after it.
    if (b <= 0x80) {
      expected = std::u32string(1, static_cast<char32_t>(b));
    } else if (b >= 0xA1 && b <= 0xDF) {
      expected = std::u32string(1, static_cast<char32_t>(0xFF61 + b - 0xA1));
    } else {
      expected = U"\uFFFD";  // 0xA0, 0xFD to 0xFF, or a lead byte at the end
    }
    mismatches.check(Encoding::ShiftJis, bytes({b}), expected);
  }
  mismatches.expect_none();
}

TEST(Decoders, EucJpSequences) {
  const Index jis0208 = read_index("jis0208");
  const Index jis0212 = read_index("jis0212");
  Coverage coverage0212(jis0212);
  Mismatches mismatches;
  // Each lead and trail pair is tried twice with the same pointer, (lead - 0xA1) * 94 + trail -
  // 0xA1: alone against jis0208, and after 0x8F against jis0212. Only jis0212 coverage is tracked
  // in this test.
  for (int lead = 0xA1; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      const bool pair = trail >= 0xA1 && trail <= 0xFE;
      const long pointer = pair ? (lead - 0xA1) * 94 + trail - 0xA1 : -1;
      mismatches.check(Encoding::EucJp, bytes({lead, trail}), expect_from(jis0208, pointer, trail));
      // 0x8F announces a JIS X 0212 pair.
      coverage0212.mark(pointer);
      mismatches.check(Encoding::EucJp, bytes({0x8F, lead, trail}),
                       expect_from(jis0212, pointer, trail));
    }
  }
  for (int trail = 0; trail < 256; ++trail) {
    // 0x8E announces a half-width katakana.
    mismatches.check(Encoding::EucJp, bytes({0x8E, trail}),
                     (trail >= 0xA1 && trail <= 0xDF)
                         ? std::u32string(1, static_cast<char32_t>(0xFF61 + trail - 0xA1))
                         : unmapped(trail));
    // A two-byte 0x8F input is a complete error only when the second byte cannot start a pair.
    // With a lead byte it would be a cut-off three-byte sequence, which LeadFollowedByAsciiOrEnd
    // covers.
    if (trail < 0xA1 || trail == 0xFF) {
      mismatches.check(Encoding::EucJp, bytes({0x8F, trail}), unmapped(trail));
    }
  }
  mismatches.expect_none();
  coverage0212.expect_all_seen();
}

TEST(Decoders, Iso2022JpPairs) {
  const Index index = read_index("jis0208");
  Mismatches mismatches;
  for (int lead = 0x21; lead <= 0x7E; ++lead) {
    for (int trail = 0x21; trail <= 0x7E; ++trail) {
      // After ESC $ B, two bytes in 0x21 to 0x7E form pointer (lead - 0x21) * 94 + trail - 0x21.
      // Unlike unmapped(), an unmapped pair here is a single U+FFFD with no byte handed back.
      const char32_t cp = index.at((lead - 0x21) * 94 + trail - 0x21);
      mismatches.check(Encoding::Iso2022Jp, bytes({0x1B, 0x24, 0x42, lead, trail}),
                       cp ? std::u32string(1, cp) : U"\uFFFD");
    }
  }
  mismatches.expect_none();
}

// ---- error paths, case by case ----

struct Case {
  std::string input;
  std::u32string expected;
};

// Decodes each case on its own with run_decoder and compares the hex renderings. The message names
// the encoding and the input bytes.
void expect_cases(Encoding encoding, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(hex_code_points(code_points(run_decoder(encoding, c.input))),
              hex_code_points(c.expected))
        << encoding_name(encoding) << " of " << hex_bytes(c.input);
  }
}

TEST(Utf8Decoder, ErrorsPerMaximalSubpart) {
  // Traces the Unicode example: 'a', then F1 80 80 cut short by E1, E1 80 cut short by C2, and C2
  // cut short by 'b' give three U+FFFD. Each stray 80 or BF gives one more.
  expect_cases(
      Encoding::Utf8,
      {
          {"", U""},
          {"abc", U"abc"},
          // Boundaries of each length.
          {bytes({0xC2, 0x80, 0xDF, 0xBF}), U"\u0080\u07FF"},
          {bytes({0xE0, 0xA0, 0x80, 0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80, 0xEF, 0xBF, 0xBF}),
           U"\u0800\uD7FF\uE000\uFFFF"},
          {bytes({0xF0, 0x90, 0x80, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}), U"\U00010000\U0010FFFF"},
          // The example of Unicode's "U+FFFD substitution of maximal subparts".
          {bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
           U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
          // Bytes that never start a sequence: one U+FFFD each.
          {bytes({0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF}), U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
          // Overlong forms and surrogates fail at their second byte.
          {bytes({0xC0, 0x80}), U"\uFFFD\uFFFD"},
          {bytes({0xE0, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD"},
          {bytes({0xE0, 0x9F, 0xBF}), U"\uFFFD\uFFFD\uFFFD"},
          {bytes({0xF0, 0x8F, 0xBF, 0xBF}), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
          {bytes({0xED, 0xA0, 0x80}), U"\uFFFD\uFFFD\uFFFD"},
          {bytes({0xED, 0xBF, 0xBF}), U"\uFFFD\uFFFD\uFFFD"},
          {bytes({0xF4, 0x90, 0x80, 0x80}), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
          // A truncated sequence is one U+FFFD, and the byte that broke it is read again.
          {bytes({0xE2, 0x82}), U"\uFFFD"},
          {bytes({0xF0, 0x9F, 0x98}), U"\uFFFD"},
          {bytes({0xF0, 0x9F, 0x98, 0x41}), U"\uFFFDA"},
          {bytes({0xE2, 0x82, 0xE2, 0x82, 0xAC}), U"\uFFFD\u20AC"},
          {bytes({0xC2, 0xC2, 0xA9}), U"\uFFFD\u00A9"},
          {bytes({0xF4, 0x8F, 0xBF}), U"\uFFFD"},
          // A byte-order mark is text to the decoder itself.
          {bytes({0xEF, 0xBB, 0xBF, 0x41}), U"\uFEFFA"},
      });
}

TEST(Utf8Decoder, EveryScalarValue) {
  std::u32string all;
  // Collects all 1,112,064 scalar values, 0 to U+10FFFF less the 2048 surrogates, in one string.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) all += cp;
  }
  const std::string encoded = utf8(all);
  // The decoder's UTF-8 must equal the hand-encoded input byte for byte. EXPECT_TRUE on == avoids
  // printing two strings of several megabytes when it fails.
  EXPECT_TRUE(run_decoder(Encoding::Utf8, encoded) == encoded);
}

// ICU's UTF-8 conversion also substitutes per maximal subpart; random byte strings made
// of sequence boundaries must come out the same.
TEST(Utf8Decoder, AgreesWithIcuOnRandomInput) {
  // A fixed seed makes every run test the same 20,000 inputs, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // These are bytes at the edges of the UTF-8 classes: ASCII ends, parts of the continuation
  // range, never-valid C0, C1 and F5 and above, and leads whose allowed second byte is narrowed
  // (E0, ED, F0, F4).
  const int interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                             0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                             0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
  std::uniform_int_distribution<int> pick(0, std::size(interesting) - 1);
  std::uniform_int_distribution<int> length(1, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    for (int n = length(rng); n > 0; --n) input += static_cast<char>(interesting[pick(rng)]);

    // ICU emits at most one UTF-16 unit per input byte, so input.size() units plus one is enough
    // room. utf16_length then trims the buffer.
    std::u16string utf16(input.size() + 1, u'\0');
    int32_t utf16_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
                         &utf16_length, input.data(), static_cast<int32_t>(input.size()), 0xFFFD,
                         nullptr, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    utf16.resize(utf16_length);
    std::string icu_bytes;
    // ICU's result is written out as UTF-16LE bytes and run through the UTF-16LE decoder. Both
    // sides of the comparison then come out as UTF-8 from this code's decoders.
    for (char16_t unit : utf16) icu_bytes += bytes({unit & 0xFF, unit >> 8});

    // The ASSERT stops at the first input on which the two disagree and prints it in hex.
    ASSERT_EQ(run_decoder(Encoding::Utf8, input), run_decoder(Encoding::Utf16Le, icu_bytes))
        << hex_bytes(input);
  }
}

TEST(Utf16Decoder, ErrorsAndRestoredUnits) {
  // A lead surrogate needs a trail in the next unit. Otherwise it becomes U+FFFD and the next unit
  // is decoded afresh, so D83D D83D DE00 yields U+FFFD then U+1F600. A single byte left at the end
  // is one U+FFFD.
  expect_cases(Encoding::Utf16Le,
               {
                   {bytes({0x41, 0x00, 0xAC, 0x20}), U"A\u20AC"},
                   {bytes({0x3D, 0xD8, 0x00, 0xDE}), U"\U0001F600"},
                   {bytes({0xFF, 0xDB, 0xFF, 0xDF}), U"\U0010FFFF"},
                   {bytes({0x41}), U"\uFFFD"},  // odd length
                   {bytes({0x41, 0x00, 0x42}), U"A\uFFFD"},
                   {bytes({0x3D, 0xD8}), U"\uFFFD"},               // lone lead at end
                   {bytes({0x3D, 0xD8, 0x00}), U"\uFFFD"},         // lead, then half a unit
                   {bytes({0x00, 0xDE, 0x41, 0x00}), U"\uFFFDA"},  // lone trail
                   {bytes({0x3D, 0xD8, 0x41, 0x00}), U"\uFFFDA"},  // lead, then a non-trail
                   {bytes({0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), U"\uFFFD\U0001F600"},
                   {bytes({0xFF, 0xFE, 0x41, 0x00}), U"\uFEFFA"},  // no BOM sniffing here
               });
  // Runs the same cases with each unit's bytes swapped, for the big-endian decoder.
  expect_cases(Encoding::Utf16Be,
               {
                   {bytes({0x00, 0x41, 0x20, 0xAC}), U"A\u20AC"},
                   {bytes({0xD8, 0x3D, 0xDE, 0x00}), U"\U0001F600"},
                   {bytes({0x00}), U"\uFFFD"},
                   {bytes({0xD8, 0x3D}), U"\uFFFD"},
                   {bytes({0xDE, 0x00, 0x00, 0x41}), U"\uFFFDA"},
                   {bytes({0xD8, 0x3D, 0x00, 0x41}), U"\uFFFDA"},
                   {bytes({0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}), U"\uFFFD\U0001F600"},
               });
}

TEST(Utf16Decoder, EveryScalarValue) {
  std::u32string all;
  std::string le;
  std::string be;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    all += cp;
    std::vector<int> units;
    if (cp < 0x10000) {
      units = {static_cast<int>(cp)};
    } else {
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600. That gives lead 0xD800 +
      // 0x3D = 0xD83D and trail 0xDC00 + 0x200 = 0xDE00.
      units = {static_cast<int>(0xD800 + ((cp - 0x10000) >> 10)),
               static_cast<int>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    }
    for (int unit : units) {
      // Writes each unit low byte first for LE and high byte first for BE, from the same unit
      // list.
      le += bytes({unit & 0xFF, unit >> 8});
      be += bytes({unit >> 8, unit & 0xFF});
    }
  }
  const std::string expected = utf8(all);
  EXPECT_TRUE(run_decoder(Encoding::Utf16Le, le) == expected);
  EXPECT_TRUE(run_decoder(Encoding::Utf16Be, be) == expected);
}

TEST(Gb18030Decoder, ErrorPaths) {
  const Index index = read_index("gb18030");
  // Takes the code point of pointer 1 from the index file. The failed four-byte start 0x81 0x30
  // 0x81 0x41 gives U+FFFD, hands back 0x30 as '0', then reads 0x81 0x41 as that pair.
  const char32_t pointer1 = index.at(1);  // 0x81 0x41
  // 0x80 alone is the euro sign, and 0xFF or a cut-off lead gives U+FFFD. A second byte 0x7F is
  // handed back as text, while 0xFF is swallowed.
  expect_cases(Encoding::Gb18030,
               {
                   {bytes({0x80}), U"\u20AC"},
                   {bytes({0xFF}), U"\uFFFD"},
                   {bytes({0x81}), U"\uFFFD"},
                   {bytes({0x81, 0x30}), U"\uFFFD"},
                   {bytes({0x81, 0x30, 0x81}), U"\uFFFD"},
                   {bytes({0x81, 0x7F}), U"\uFFFD\x7F"},
                   {bytes({0x81, 0xFF}), U"\uFFFD"},
                   {bytes({0x81, 0x20, 0x41}), U"\uFFFD A"},
                   // A broken four-byte sequence hands back all but its first byte.
                   {bytes({0x81, 0x30, 0x41}), U"\uFFFD0A"},
                   {bytes({0x81, 0x30, 0xFF}), U"\uFFFD0\uFFFD"},
                   {bytes({0x81, 0x30, 0x81, 0x41}), std::u32string(U"\uFFFD0") + pointer1},
                   {bytes({0x81, 0x30, 0x81, 0x30, 0x41}), U"\u0080A"},
               });
  // GBK decodes with the gb18030 decoder, four-byte sequences included.
  expect_cases(Encoding::Gbk, {{bytes({0x81, 0x30, 0x81, 0x30, 0x80}), U"\u0080\u20AC"}});
}

TEST(MultiByteDecoders, LeadFollowedByAsciiOrEnd) {
  // An unmapped pair with an ASCII second byte gives U+FFFD and then that byte; a
  // non-ASCII second byte is swallowed; a lead at the end is one U+FFFD.
  expect_cases(Encoding::Big5, {
                                   {bytes({0xA4, 0x40}), U"\u4E00"},
                                   {bytes({0xA4, 0x0A}), U"\uFFFD\n"},
                                   {bytes({0xA4, 0x3C}), U"\uFFFD<"},
                                   {bytes({0xA4, 0x80}), U"\uFFFD"},
                                   {bytes({0xA4}), U"\uFFFD"},
                                   {bytes({0x80, 0xFF, 0x41}), U"\uFFFD\uFFFDA"},
                                   {bytes({0x88, 0x62, 0x88, 0x64}), U"\u00CA\u0304\u00CA\u030C"},
                               });
  // In EUC-KR, lone 0x80 and 0xFF are not lead bytes, and each gives its own U+FFFD.
  expect_cases(Encoding::EucKr, {
                                    {bytes({0xB0, 0xA1}), U"\uAC00"},
                                    {bytes({0xB0, 0x3C}), U"\uFFFD<"},
                                    {bytes({0xB0}), U"\uFFFD"},
                                    {bytes({0x80, 0xFF}), U"\uFFFD\uFFFD"},
                                });
  // 0x82 0x7F and 0x82 0xFD fall outside the trail ranges, and only 0x7F, being ASCII, comes back
  // as text. 0x5C, 0x7E and 0x80 decode to themselves.
  expect_cases(Encoding::ShiftJis, {
                                       {bytes({0x82, 0xA0}), U"\u3042"},
                                       {bytes({0x82, 0x3C}), U"\uFFFD<"},
                                       {bytes({0x82, 0x7F}), U"\uFFFD\x7F"},
                                       {bytes({0x82, 0xFD}), U"\uFFFD"},
                                       {bytes({0x82}), U"\uFFFD"},
                                       {bytes({0xF0, 0x40}), U"\uE000"},
                                       {bytes({0xF9, 0xFC}), U"\uE757"},
                                       {bytes({0x5C, 0x7E, 0x80}), U"\\~\u0080"},
                                   });
  // 0x8F 0xA1 at the end is a cut-off three-byte sequence and gives one U+FFFD. In 0x8F 0xB0 0xA1
  // the last two bytes are read as jis0212 pointer 15 * 94 = 1410.
  expect_cases(Encoding::EucJp, {
                                    {bytes({0xA4, 0xA2}), U"\u3042"},
                                    {bytes({0xA4, 0x3C}), U"\uFFFD<"},
                                    {bytes({0xA4}), U"\uFFFD"},
                                    {bytes({0x8E}), U"\uFFFD"},
                                    {bytes({0x8E, 0xE0}), U"\uFFFD"},
                                    {bytes({0x8F}), U"\uFFFD"},
                                    {bytes({0x8F, 0xA1}), U"\uFFFD"},
                                    {bytes({0x8F, 0xA1, 0x41}), U"\uFFFDA"},
                                    {bytes({0x8F, 0xB0, 0xA1}), U"\u4E02"},
                                    // The JIS X 0212 flag does not outlive its pair.
                                    {bytes({0x8F, 0xA2, 0x41, 0xA4, 0xA2}), U"\uFFFDA\u3042"},
                                    {bytes({0x80, 0xA0, 0xFF}), U"\uFFFD\uFFFD\uFFFD"},
                                });
}

TEST(Iso2022JpDecoder, EscapesAndStates) {
  // Each case starts in ASCII state with no escape seen. Trace "\x1b$B\x1b$X\x24\x22": after ESC $
  // B, the unknown ESC $ X gives U+FFFD, "$X" is read as a pair in the JIS X 0208 state (U+3078),
  // then 0x24 0x22 gives U+3042.
  expect_cases(Encoding::Iso2022Jp,
               {
                   {"", U""},
                   {"abc\\~", U"abc\\~"},
                   // Shift-out, shift-in and bytes above 0x7F are errors in every state.
                   {bytes({0x0E, 0x0F, 0x80, 0xFF}), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
                   // ESC ( J: JIS X 0201 Roman, where 0x5C and 0x7E are yen and overline.
                   {"\x1b(J\\~a", U"\u00A5\u203Ea"},
                   {"\x1b(J\x0e", U"\uFFFD"},
                   // ESC ( I: half-width katakana from 0x21 to 0x5F.
                   {"\x1b(I!_", U"\uFF61\uFF9F"},
                   {"\x1b(I`a", U"\uFFFD\uFFFD"},
                   // ESC $ B and ESC $ @: JIS X 0208 pairs.
                   {"\x1b$B\x30\x21\x1b(Ba", U"\u4E9Ca"},
                   {"\x1b$@\x24\x22", U"\u3042"},
                   {"\x1b$B\x30", U"\uFFFD"},              // half a pair at the end
                   {"\x1b$B\x30\n", U"\uFFFD"},            // a bad second byte is dropped
                   {"\x1b$B\n\x24\x22", U"\uFFFD\u3042"},  // a bad first byte too
                   {"\x1b$B\x30\x1b(Ba", U"\uFFFDa"},      // an escape inside a pair
                   {"\x1b$B\x7E\x7E", U"\uFFFD"},          // an unmapped pair
                   // An escape sequence right after another one is an error...
                   {"\x1b(B", U""},
                   {"\x1b(B\x1b(B", U"\uFFFD"},
                   {"\x1b(J\x1b(Ba", U"\uFFFDa"},
                   {"\x1b$B\x1b(Ba", U"\uFFFDa"},
                   // ...unless text came between them.
                   {"\x1b(Ja\x1b(Bb", U"ab"},
                   // Unknown or cut-off escapes: U+FFFD, then the bytes after ESC as text in
                   // the state before the escape.
                   {"\x1b", U"\uFFFD"},
                   {"a\x1b", U"a\uFFFD"},
                   {"\x1b"
                    "A",
                    U"\uFFFDA"},
                   {"\x1b(", U"\uFFFD("},
                   {"\x1b$", U"\uFFFD$"},
                   {"\x1b(X", U"\uFFFD(X"},
                   {"\x1b$A", U"\uFFFD$A"},
                   {"\x1b(J\x1b(X\\", U"\uFFFD(X\u00A5"},
                   {"\x1b$B\x1b$X\x24\x22", U"\uFFFD\u3078\u3042"},
                   {"\x1b(\x1b(Ba", U"\uFFFD(a"},
               });
}

TEST(ReplacementDecoder, OneReplacementCharacterForAnyInput) {
  // Empty input gives nothing. Any other input, whatever its length or bytes, gives exactly one
  // U+FFFD.
  expect_cases(Encoding::Replacement, {
                                          {"", U""},
                                          {"a", U"\uFFFD"},
                                          {"hello, world\xFF\xFE", U"\uFFFD"},
                                      });
}

// ---- decode: the byte-order mark ----

TEST(Decode, ByteOrderMarkOverridesTheEncoding) {
  struct BomCase {
    Encoding fallback;
    std::string input;
    std::u32string expected;
  } cases[] = {
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0xAC}), U"\u20AC"},
      {Encoding::Utf8, bytes({0xFE, 0xFF, 0x00, 0x41}), U"A"},
      {Encoding::Utf8, bytes({0xFF, 0xFE, 0x41, 0x00}), U"A"},
      {Encoding::ShiftJis, bytes({0xFF, 0xFE, 0x42, 0x30}), U"\u3042"},
      {Encoding::Utf16Le, bytes({0xFE, 0xFF, 0x30, 0x42}), U"\u3042"},
      {Encoding::Utf16Be, bytes({0xEF, 0xBB, 0xBF, 0x41}), U"A"},
      {Encoding::Replacement, bytes({0xEF, 0xBB, 0xBF, 0x41}), U"A"},
      // Only the first mark goes.
      {Encoding::Utf8, bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), U"\uFEFF"},
      {Encoding::Utf8, bytes({0xEF, 0xBB, 0xBF}), U""},
      {Encoding::Utf8, bytes({0xFF, 0xFE}), U""},
      // A partial mark is no mark.
      {Encoding::Utf8, bytes({0xEF, 0xBB}), U"\uFFFD"},
      {Encoding::Windows1252, bytes({0xEF, 0xBB, 0x41}), U"\u00EF\u00BBA"},
      {Encoding::Windows1252, bytes({0xFF, 0x41}), U"\u00FFA"},
      {Encoding::Utf16Le, bytes({0x41, 0x00}), U"A"},
      {Encoding::Utf16Be, bytes({0x00, 0x41}), U"A"},
  };
  // decode looks for EF BB BF, FE FF and FF FE at the start. A complete mark overrides the
  // fallback encoding, even Replacement, and is removed; only the first mark is stripped. Shorter
  // prefixes decode with the fallback: EF BB under UTF-8 is one U+FFFD, and under windows-1252 it
  // is two letters.
  for (const auto& c : cases) {
    EXPECT_EQ(hex_code_points(code_points(decode(c.input, c.fallback))),
              hex_code_points(c.expected))
        << encoding_name(c.fallback) << " " << hex_bytes(c.input);
  }
}

// ---- decode_body: header and bytes in, text out ----

TEST(DecodeBody, HeaderAndBytes) {
  struct BodyCase {
    std::optional<std::string> content_type;
    std::string body;
    std::u32string expected;
  } cases[] = {
      {"text/plain; charset=shift_jis", bytes({0x82, 0xA0}), U"\u3042"},
      {"text/plain;charset=utf-8", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}), U"AB"},
      {"text/plain; charset=\"latin1\"", bytes({0x80}), U"\u20AC"},
      {"TEXT/PLAIN; CHARSET=\" Windows-1252 \"", bytes({0x80}), U"\u20AC"},
      {"text/plain;charset=\"shift_jis\"iso-2022-jp", bytes({0x82, 0xA0}), U"\u3042"},
      {"text/html; charset=euc-kr", bytes({0xB0, 0xA1}), U"\uAC00"},
      {"application/json;charset=gbk", bytes({0x80, 0x81, 0x40}), U"\u20AC\u4E02"},
      {"text/plain;charset=iso-2022-jp", "\x1b$B\x24\x22\x1b(B!", U"\u3042!"},
      {"text/plain;charset=utf-16be", bytes({0x30, 0x42}), U"\u3042"},
      {"text/plain;charset=utf-16", bytes({0x42, 0x30}), U"\u3042"},
      // Missing header, unparsable header, no charset, unknown or empty label: UTF-8.
      {std::nullopt, bytes({0xE3, 0x81, 0x82, 0x80}), U"\u3042\uFFFD"},
      {"", bytes({0xE3, 0x81, 0x82}), U"\u3042"},
      {"charset=shift_jis", bytes({0x82, 0xA0}), U"\uFFFD\uFFFD"},
      {"text plain; charset=shift_jis", bytes({0x82, 0xA0}), U"\uFFFD\uFFFD"},
      {"text/plain", bytes({0x80}), U"\uFFFD"},
      {"text/plain; encoding=latin1", bytes({0x80}), U"\uFFFD"},
      {"text/plain; charset=klingon", bytes({0x80}), U"\uFFFD"},
      {"text/plain; charset=\"\"", bytes({0x80}), U"\uFFFD"},
      {"text/plain; charset='latin1'", bytes({0x80}), U"\uFFFD"},
      {"text/plain; charset =latin1", bytes({0x80}), U"\uFFFD"},
      // The first charset parameter counts.
      {"text/plain; charset=latin1; charset=utf-8", bytes({0x80}), U"\u20AC"},
      // The replacement encoding: one U+FFFD for any non-empty body.
      {"text/plain; charset=iso-2022-kr", "stale job", U"\uFFFD"},
      {"text/plain; charset=hz-gb-2312", "", U""},
      {std::nullopt, "stale job", U"stale job"},
      {std::nullopt, "", U""},
  };
  // The cases show the first charset parameter of a parsable Content-Type choosing the encoding. A
  // double-quoted value ends at its closing quote and is trimmed like a label. Missing or rejected
  // values fall back to UTF-8, and a byte-order mark in the body still wins over the header, as
  // the utf-8 case with FF FE shows.
  for (const auto& c : cases) {
    EXPECT_EQ(hex_code_points(code_points(decode_body(c.body, c.content_type))),
              hex_code_points(c.expected))
        << "Content-Type: " << c.content_type.value_or("(none)") << ", body " << hex_bytes(c.body);
  }
}

}  // namespace
}  // namespace tavren::platform
