// URL parser: the web-platform-tests data (every case of urltestdata.json, toascii.json and
// IdnaTestV2.json) and the behaviours the node client leans on.
#include "platform/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_internal.h"
#include "support/newer_unicode.h"
#include "support/wpt_data.h"

namespace {

nlohmann::json load_url_data(const std::string& name) {
  return tavren::test::load_wpt_json(std::string(TAVREN_SHARED_DATA_DIR) + "/url/" + name);
}

using tavren::platform::parse_form_urlencoded;
using tavren::platform::parse_url;
using tavren::platform::serialize_form_urlencoded;
using tavren::platform::Url;
using tavren::platform::UrlError;
using tavren::platform::url_detail::utf8_decode;
using tavren::platform::url_detail::utf8_encode;
using Json = nlohmann::json;
using namespace tavren::test;  // NewerUnicode

// The expected differences: cases whose expected result rests on Unicode data newer than ICU
// 72's (Unicode 15.0), listed by data file and input with the changes in the data that they meet
// (support/newer_unicode.h). Each row is checked: it must still differ, its input must hold
// exactly the listed kinds of changed characters, and, but for characters ICU 72 does not know at
// all, it must pass once the newer data's treatment of its characters is applied to the input.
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
    {"IdnaTestV2.json", "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF",
     CJK_COMPATIBILITY},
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

const ExpectedDifference* find_expected_difference(const std::string& file,
                                                   const std::string& input) {
  for (const ExpectedDifference& d : EXPECTED_DIFFERENCES) {
    if (d.file == file && d.input == input) return &d;
  }
  return nullptr;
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
        ADD_FAILURE() << file_ << ": <" << input
                      << "> is listed as an expected difference but passes";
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
    EXPECT_EQ(found, row.reasons) << file_ << ": <" << row.input
                                  << "> has other newer characters than listed";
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
    mismatches.push_back(std::string(field) + ": got \"" + actual + "\", want \"" + expected +
                         "\"");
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
  const Json cases = load_url_data("urltestdata.json");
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
  const Json cases = load_url_data(file);
  Tally tally(file);
  for (const Json& test : cases) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    if (input.empty()) continue;  // an empty host cannot be written into a URL
    const Json& output = test["output"];
    tally.record(input, host_case_mismatches(input, output), [&output](const std::string& newer) {
      return host_case_mismatches(newer, output);
    });
  }
}

TEST(UrlConformance, EveryToAsciiCase) { run_host_cases("toascii.json"); }

TEST(UrlConformance, EveryIdnaTestV2Case) { run_host_cases("IdnaTestV2.json"); }

TEST(UrlConformance, LoneSurrogateEscapesBecomeReplacementCharacters) {
  EXPECT_EQ(replace_lone_surrogate_escapes(R"(["a\ud900b", "\ud83d\ude00", "\udc00", "\\ud900"])"),
            R"(["a\uFFFDb", "\ud83d\ude00", "\uFFFD", "\\ud900"])");
}

// The URLs the node client forms: node_url + endpoint, taken as plain text.
TEST(Url, NodeUrlsGiveTheirWireFormAndComponents) {
  struct Case {
    const char* input;
    const char* href;
    const char* hostname;
    std::optional<std::uint16_t> port;
    const char* pathname;
    std::optional<std::string_view> query;
  };
  const Case cases[] = {
      // A trailing slash of the node URL stays: the path begins with two slashes.
      {"http://127.0.0.1:8545//v1/mining/work?address=TVRN_00",
       "http://127.0.0.1:8545//v1/mining/work?address=TVRN_00", "127.0.0.1", 8545,
       "//v1/mining/work", "address=TVRN_00"},
      // A space in the address reaches the node as %20; a quote of a special URL as %27.
      {"https://node.example/v1/mining/work?address=TVRN_a b'c",
       "https://node.example/v1/mining/work?address=TVRN_a%20b%27c", "node.example", std::nullopt,
       "/v1/mining/work", "address=TVRN_a%20b%27c"},
      // The default port is elided; scheme and host are lower-cased.
      {"HTTPS://Node.Example:443/v1/mining/submit", "https://node.example/v1/mining/submit",
       "node.example", std::nullopt, "/v1/mining/submit", std::nullopt},
      {"http://[::1]:8545/v1/mining/submit", "http://[::1]:8545/v1/mining/submit", "[::1]", 8545,
       "/v1/mining/submit", std::nullopt},
      {"http://0x7f.1:80/", "http://127.0.0.1/", "127.0.0.1", std::nullopt, "/", std::nullopt},
      {"http://b\u00FCcher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example",
       std::nullopt, "/", std::nullopt},
      // Leading and trailing blanks go; tabs and newlines anywhere are dropped.
      {"  http://no\tde.example/a\nb \n", "http://node.example/ab", "node.example", std::nullopt,
       "/ab", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::expected<Url, UrlError> url = parse_url(c.input);
    ASSERT_TRUE(url) << url.error().description;
    EXPECT_EQ(url->href(), c.href);
    EXPECT_TRUE(url->has_host());
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_EQ(url->query(), c.query);
  }
}

TEST(Url, CredentialsAndFragmentCanBeLeftOut) {
  const std::expected<Url, UrlError> url =
      parse_url("http://user:p%40ss@127.0.0.1:8545/v1/mining/submit?x=1#part");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "http");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->fragment(), "part");
  EXPECT_EQ(url->href_without_fragment(), "http://user:p%40ss@127.0.0.1:8545/v1/mining/submit?x=1");
  EXPECT_EQ(url->href_without_credentials(), "http://127.0.0.1:8545/v1/mining/submit?x=1#part");

  // Characters of the userinfo set are escaped; an empty query and fragment are not null.
  const std::expected<Url, UrlError> odd = parse_url("http://us er:pa:ss@h/?#");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->username(), "us%20er");
  EXPECT_EQ(odd->password(), "pa%3Ass");
  EXPECT_EQ(odd->query(), "");
  EXPECT_EQ(odd->fragment(), "");
  EXPECT_EQ(odd->href_without_credentials(), "http://h/?#");
  EXPECT_EQ(odd->href_without_fragment(), "http://us%20er:pa%3Ass@h/?");
}

// A node URL without "scheme://" is not a network URL: "127.0.0.1:8545" has no scheme at all,
// "localhost:8545" has the scheme "localhost" and no host.
TEST(Url, NodeUrlWithoutSchemeIsNoNetworkUrl) {
  const std::expected<Url, UrlError> ip = parse_url("127.0.0.1:8545/v1/mining/submit");
  ASSERT_FALSE(ip);
  EXPECT_EQ(ip.error().description, "relative URL without a base");

  const std::expected<Url, UrlError> name = parse_url("localhost:8545/v1/mining/submit");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->scheme(), "localhost");
  EXPECT_FALSE(name->has_host());
  EXPECT_TRUE(name->has_opaque_path());
  EXPECT_EQ(name->pathname(), "8545/v1/mining/submit");
}

// The description is what the client shows after "builder error".
TEST(Url, FailuresCarryAShortDescription) {
  struct Case {
    const char* input;
    const char* description;
  };
  const Case cases[] = {
      {"/v1/mining/work", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://user@/v1", "empty host"},
      {"http://:8545/", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:99999999999999999999/", "invalid port number"},
      {"http://h:85a5/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x1.2.3.4.5/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
      {"http://[::1.2.3.04]/", "invalid IPv6 address"},
      {"http://a\u200Db.example/", "invalid international domain name"},
      {"http://xn--a.\u00DF/", "invalid international domain name"},
      {"http://%ff.example/", "invalid international domain name"},
      {"http://no de/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
  };
  for (const Case& c : cases) {
    const std::expected<Url, UrlError> url = parse_url(c.input);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().description, c.description) << c.input;
  }

  const std::expected<Url, UrlError> opaque_base = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(opaque_base);
  const std::expected<Url, UrlError> relative = parse_url("v1", &*opaque_base);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().description, "relative URL with a cannot-be-a-base base");
  EXPECT_EQ(parse_url("#top", &*opaque_base)->href(), "mailto:someone@example.com#top");
}

// Text that is not UTF-8 reads as U+FFFD per maximal invalid subpart, then percent-encodes.
TEST(Url, InvalidUtf8ReadsAsReplacementCharacters) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      {"http://h/\xF0\x90\x80?", "http://h/%EF%BF%BD?"},                    // truncated: one
      {"http://h/\xE0\x80", "http://h/%EF%BF%BD%EF%BF%BD"},                 // overlong: two
      {"http://h/?\xED\xA0\x80", "http://h/?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate: three
      {"http://h/#\xC3", "http://h/#%EF%BF%BD"},
  };
  for (const Case& c : cases) {
    const std::expected<Url, UrlError> url = parse_url(c.input);
    ASSERT_TRUE(url) << c.href;
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_FALSE(parse_url("http://\xFF.example/")) << "U+FFFD is no host";
}

}  // namespace
