// URL parser: the web-platform-tests data (every case of urltestdata.json, toascii.json and
// IdnaTestV2.json) and the behaviours the node client leans on.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url_internal.h"

namespace {

using tavren::platform::parse_form_urlencoded;
using tavren::platform::parse_url;
using tavren::platform::serialize_form_urlencoded;
using tavren::platform::Url;
using tavren::platform::UrlError;
using tavren::platform::url_detail::utf8_decode;
using tavren::platform::url_detail::utf8_encode;
using Json = nlohmann::json;

// The expected differences: cases whose expected result rests on Unicode data newer than ICU
// 72's (Unicode 15.0), listed by data file and input with the change in the data that they meet.
// Each row is checked: it must still differ, and, but for characters ICU 72 does not know at all,
// it must pass once the newer data's treatment of its characters is applied to the input.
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
  // A code point that Unicode 15.0 leaves unassigned (CJK Extension J, Unicode 17.0).
  UNASSIGNED_IN_15_0 = 32,
};

struct ExpectedDifference {
  const char* file;
  const char* input;  // UTF-8
  unsigned reasons;   // NewerUnicode bits
};

const ExpectedDifference EXPECTED_DIFFERENCES[] = {
    {"toascii.json", "look\u180Eout.net", NOW_IGNORED},
    {"toascii.json", "look\u206Bout.net", NOW_IGNORED},
    {"toascii.json", "\u04C0.com", NEW_LOWERCASE},
    {"toascii.json", "\U0002F868.com", CJK_COMPATIBILITY},
    {"toascii.json", "\u2183.com", NEW_LOWERCASE},
    {"toascii.json", "\u1E9E.com", SHARP_S},
    {"toascii.json", "\u1E9E.foo.com", SHARP_S},
    {"IdnaTestV2.json", "FA\u1E9E.de", SHARP_S},
    {"IdnaTestV2.json", "FA\u1E9E.DE", SHARP_S},
    {"IdnaTestV2.json", "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", CJK_COMPATIBILITY},
    {"IdnaTestV2.json", "=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001E925\U000E016E\uFF0E\u1844\u10AE", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001E925\U000E016E.\u1844\u10AE", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001E903\U000E016E.\u1844\u10AE", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001E903.\u1844\u10AE", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001E903\U000E016E\uFF0E\u1844\u10AE", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001E925.\u1844\u10AE", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u00DF\uFF61\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u00DF\u3002\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "SS\u3002\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "Ss\u3002\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "SS.\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "Ss.\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "SS\uFF61\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "Ss\uFF61\U000102F3\u10AC\u0FB8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10BA\U000102F8.5\uD7F6\u103A", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\uB1AE-", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\u2132\u17D2.=\u0338", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\u2132\u17D2.\u2260", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\uB235", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", NEW_LOWERCASE},
    {"IdnaTestV2.json", "\u3002\u3002\u10A3\u226F", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u3002\u3002\u10A3>\u0338", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u06B9\uFF0E\u1873\u115F", NOW_IGNORED},
    {"IdnaTestV2.json", "\u06B9.\u1873\u115F", NOW_IGNORED},
    {"IdnaTestV2.json", "SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10BA.\u03A3", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10BA.\u03C2", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10BA.\u03C3", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10A1\u755D.<\u0338", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10A1\u755D.\u226E", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001F57C\uFF0E\uFFA0", NOW_IGNORED},
    {"IdnaTestV2.json", "\U0001F57C.\u1160", NOW_IGNORED},
    {"IdnaTestV2.json", "\u03C2\u10C5\u3002\u075A", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u03A3\u10C5\u3002\u075A", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u03A3\u10C5.\u075A", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u10B5", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U00010A57.\u10A9\u2D15", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0003293120.\u97F3.\uA8661.", UNASSIGNED_IN_15_0},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226E\u00DF\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338\u00DF\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESS\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338SS\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESs\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338Ss\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338SS\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESS\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESs\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338Ss\u0745", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.ss", UNASSIGNED_IN_15_0},
    {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.SS", UNASSIGNED_IN_15_0},
    {"IdnaTestV2.json", "\u10B6\u0366.", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u08BB.\u10A3\U0001E012", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u650C\uABED.\u1896-\u10B8", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.\u226E", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001F0B4\u10AB.<\u0338", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\U0001D175\u30029\U0001E008\u4B3A1.", NOW_IGNORED},
    {"IdnaTestV2.json", "\u17B4.\uCB87-", NOW_IGNORED},
    {"IdnaTestV2.json", "\u17B4.\u110D\u1170\u11AE-", NOW_IGNORED},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002\u00DF\u1B03", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002SS\u1B03", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10C1\u2D116\u0318\u3002Ss\u1B03", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10C1\u10B16\u0318.SS\u1B03", GEORGIAN_CAPITAL},
    {"IdnaTestV2.json", "\u10C1\u2D116\u0318.Ss\u1B03", GEORGIAN_CAPITAL},
};

const ExpectedDifference* find_expected_difference(const std::string& file, const std::string& input) {
  for (const ExpectedDifference& d : EXPECTED_DIFFERENCES) {
    if (d.file == file && d.input == input) return &d;
  }
  return nullptr;
}

// The newer data's treatment of one code point: its NewerUnicode bit (0 when unchanged) and
// what it becomes (nothing for an ignored code point).
struct NewerTreatment {
  unsigned reason = 0;
  std::u32string replacement;
};

NewerTreatment newer_treatment(char32_t c) {
  if (c == 0x1E9E) return {SHARP_S, U"\u00DF"};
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
  if (!u_isdefined(static_cast<UChar32>(c))) return {UNASSIGNED_IN_15_0, U""};
  return {0, std::u32string(1, c)};
}

// Replaces escapes of lone surrogates (which a strict JSON reader refuses) with U+FFFD, as a
// browser's JSON reader followed by the URL API's USVString conversion would.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = (c | 0x20) - 'a' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    const int unit = hex4(i);
    if (unit < 0) {  // another escape: copy it whole
      out.push_back(c);
      out.push_back(text[++i]);
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = hex4(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
      out += "\\uFFFD";
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

Json load_data(const std::string& name) {
  const std::string path = std::string(TAVREN_SHARED_DATA_DIR) + "/url/" + name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << path;
  std::stringstream text;
  text << file.rdbuf();
  return Json::parse(replace_lone_surrogate_escapes(text.str()));
}

// The differences a case shows: empty when it passes.
using Check = std::function<std::vector<std::string>(const std::string& input)>;

// Runs one data file's cases, holds mismatches against the expected-differences table and
// prints the counts.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}

  // check_with_newer_data: the same check run on the input as the newer Unicode data treats it;
  // null where the file has no expected differences to verify.
  void record(const std::string& input, const std::vector<std::string>& mismatches,
              const Check& check_with_newer_data) {
    ++total_;
    const ExpectedDifference* expected = find_expected_difference(file_, input);
    if (mismatches.empty()) {
      ++passed_;
      if (expected != nullptr) {
        ADD_FAILURE() << file_ << ": <" << input << "> is listed as an expected difference but passes";
      }
      return;
    }
    if (expected == nullptr) {
      std::string detail;
      for (const std::string& m : mismatches) detail += "\n  " + m;
      ADD_FAILURE() << file_ << ": <" << input << ">" << detail;
      return;
    }
    ++expected_;
    verify_reason(*expected, check_with_newer_data);
  }

  ~Tally() {
    std::printf("[ url data ] %s: %d of %d cases pass, %d expected differences, %d unexpected\n",
                file_.c_str(), passed_, total_, expected_, total_ - passed_ - expected_);
    std::fflush(stdout);
  }

 private:
  void verify_reason(const ExpectedDifference& row, const Check& check_with_newer_data) {
    unsigned found = 0;
    std::u32string newer;
    for (char32_t c : utf8_decode(row.input)) {
      const NewerTreatment treatment = newer_treatment(c);
      found |= treatment.reason;
      newer += treatment.replacement;
    }
    EXPECT_EQ(found, row.reasons) << file_ << ": <" << row.input << "> has other newer characters than listed";
    if ((found & UNASSIGNED_IN_15_0) != 0) return;  // nothing to apply: ICU 72 lacks the character
    ASSERT_TRUE(check_with_newer_data) << file_ << ": <" << row.input << "> cannot be verified";
    const std::vector<std::string> left = check_with_newer_data(utf8_encode(newer));
    EXPECT_TRUE(left.empty()) << file_ << ": <" << row.input
                              << "> still differs with the newer data applied: " << left.front();
  }

  std::string file_;
  int total_ = 0;
  int passed_ = 0;
  int expected_ = 0;
};

void compare(std::vector<std::string>& mismatches, const char* field, const std::string& actual,
             const std::string& expected) {
  if (actual != expected) {
    mismatches.push_back(std::string(field) + ": got \"" + actual + "\", want \"" + expected + "\"");
  }
}

std::vector<std::string> url_case_mismatches(const Json& test) {
  std::vector<std::string> mismatches;
  std::optional<std::expected<Url, UrlError>> base;
  if (!test["base"].is_null()) base = parse_url(test["base"].get<std::string>());
  const std::expected<Url, UrlError> url =
      base && !*base ? std::unexpected(base->error())
                     : parse_url(test["input"].get<std::string>(), base ? &**base : nullptr);

  if (test.value("failure", false)) {
    if (url) mismatches.push_back("parsed as " + url->href() + " but should fail");
    return mismatches;
  }
  if (!url) {
    mismatches.push_back("failed (" + url.error().description + ") but should parse");
    return mismatches;
  }
  compare(mismatches, "href", url->href(), test["href"]);
  compare(mismatches, "protocol", url->protocol(), test["protocol"]);
  compare(mismatches, "username", std::string(url->username()), test["username"]);
  compare(mismatches, "password", std::string(url->password()), test["password"]);
  compare(mismatches, "host", url->host(), test["host"]);
  compare(mismatches, "hostname", url->hostname(), test["hostname"]);
  compare(mismatches, "port", url->port_string(), test["port"]);
  compare(mismatches, "pathname", url->pathname(), test["pathname"]);
  compare(mismatches, "search", url->search(), test["search"]);
  compare(mismatches, "hash", url->hash(), test["hash"]);
  if (test.contains("origin")) compare(mismatches, "origin", url->origin(), test["origin"]);
  if (test.contains("searchParams")) {
    compare(mismatches, "searchParams",
            serialize_form_urlencoded(parse_form_urlencoded(url->query().value_or(""))),
            test["searchParams"]);
  }
  return mismatches;
}

TEST(UrlConformance, EveryUrlTestDataCase) {
  const Json cases = load_data("urltestdata.json");
  Tally tally("urltestdata.json");
  for (const Json& test : cases) {
    if (!test.is_object()) continue;  // comments
    std::string label = test["input"];
    if (!test["base"].is_null()) label += "> against <" + test["base"].get<std::string>();
    tally.record(label, url_case_mismatches(test), nullptr);
  }
}

// toascii.json and IdnaTestV2.json run as the web-platform-tests run them: the input is the host
// of "https://{input}/x", which either fails or has the expected ASCII host.
std::vector<std::string> host_case_mismatches(const std::string& input, const Json& output) {
  std::vector<std::string> mismatches;
  const std::expected<Url, UrlError> url = parse_url("https://" + input + "/x");
  if (output.is_null()) {
    if (url) mismatches.push_back("parsed as " + url->href() + " but should fail");
  } else if (!url) {
    mismatches.push_back("failed (" + url.error().description + ") but should parse");
  } else {
    const std::string expected = output;
    compare(mismatches, "host", url->host(), expected);
    compare(mismatches, "hostname", url->hostname(), expected);
    compare(mismatches, "pathname", url->pathname(), "/x");
    compare(mismatches, "href", url->href(), "https://" + expected + "/x");
  }
  return mismatches;
}

void run_host_cases(const std::string& file) {
  const Json cases = load_data(file);
  Tally tally(file);
  for (const Json& test : cases) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    if (input.empty()) continue;  // an empty host cannot be written into a URL
    const Json& output = test["output"];
    tally.record(input, host_case_mismatches(input, output),
                 [&output](const std::string& newer) { return host_case_mismatches(newer, output); });
  }
}

TEST(UrlConformance, EveryToAsciiCase) { run_host_cases("toascii.json"); }

TEST(UrlConformance, EveryIdnaTestV2Case) { run_host_cases("IdnaTestV2.json"); }

TEST(UrlConformance, LoneSurrogateEscapesBecomeReplacementCharacters) {
  EXPECT_EQ(replace_lone_surrogate_escapes(R"(["a\ud900b", "\ud83d\ude00", "\udc00", "\\ud900"])"),
            R"(["a\uFFFDb", "\ud83d\ude00", "\uFFFD", "\\ud900"])");
}

}  // namespace
