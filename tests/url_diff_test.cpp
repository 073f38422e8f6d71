// Differential test of the URL parser against the npm package whatwg-url (tools/node): a seeded
// generator mutates the web-platform-tests inputs and node URLs, one node process parses the
// whole batch, and every component (or the failure) must agree.
//
// TAVREN_URL_DIFF_COUNT (default 3000) and TAVREN_URL_DIFF_SEED set the run's size and seed;
// scripts/url-diff runs a long one. TAVREN_URL_DIFF_CORPUS (folders, separated by ':') replaces
// the generated cases with the files there, in the URL fuzz target's form "INPUT" or
// "INPUT\nBASE" (scripts/fuzz-url-diff compares what the fuzzer saved).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url.h"
#include "platform/url_internal.h"
#include "support/newer_unicode.h"
#include "support/process_runner.h"
#include "support/wpt_data.h"

namespace {

nlohmann::json load_url_data(const std::string& name) {
  return tavren::test::load_wpt_json(std::string(TAVREN_SHARED_DATA_DIR) + "/url/" + name);
}

namespace fs = std::filesystem;
using tavren::platform::parse_url;
using tavren::platform::Url;
using tavren::platform::UrlError;
using tavren::platform::url_detail::utf8_decode;
using tavren::platform::url_detail::utf8_encode;
using Json = nlohmann::json;

constexpr std::uint64_t DEFAULT_SEED = 0x7a17e4d1;
constexpr std::size_t DEFAULT_COUNT = 3000;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// splitmix64: the same sequence on every platform and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

// Pieces that steer the parser into its branches: delimiters, schemes, number forms, escapes,
// code points that IDNA maps, ignores, rejects or checks for bidi and joiners.
const std::vector<std::u32string> TOKENS = {
    U"/",
    U"\\",
    U"//",
    U"///",
    U"?",
    U"#",
    U"@",
    U":",
    U"::",
    U"[",
    U"]",
    U"[::1]",
    U"[::ffff:1.2.3.4]",
    U"[1:0::]",
    U"%",
    U"%2e",
    U"%2E",
    U"%2e%2E",
    U".",
    U"..",
    U"/./",
    U"/../",
    U"%zz",
    U"%41",
    U"%00",
    U"%ff",
    U"%25",
    U" ",
    U"\t",
    U"\n",
    U"\r",
    U"\x01",
    U"\x7f",
    U"0x",
    U"0X1f",
    U"0",
    U"00",
    U"08",
    U"017",
    U"1.2.3.4",
    U"255",
    U"256",
    U"65535",
    U"65536",
    U"4294967295",
    U"4294967296",
    U"0xffffffff",
    U".0x",
    U"1.",
    U"xn--",
    U"xn--a",
    U"xn--zca",
    U"xn--ls8h",
    U"file:",
    U"http:",
    U"https:",
    U"ws:",
    U"wss:",
    U"ftp:",
    U"sc:",
    U"blob:",
    U"javascript:",
    U"mailto:",
    U"web+demo:",
    U"C:",
    U"C|",
    U"/C:/",
    U"localhost",
    U"LOCALHOST",
    U"user:pass@",
    U"@@",
    U":@",
    U"-",
    U"_",
    U"~",
    U"'",
    U"\"",
    U"<",
    U">",
    U"^",
    U"`",
    U"{",
    U"}",
    U"|",
    U"=",
    U"&",
    U";",
    U",",
    U"+",
    U"$",
    U"!",
    U"*",
    U"(",
    U")",
    U"\u00DF",
    U"\u00E9",
    U"\u00C4",
    U"\u00AD",
    U"\u2102",
    U"\uFF46",
    U"\uFF0E",
    U"\u3002",
    U"\uFF61",
    U"\u200C",
    U"\u200D",
    U"\u094D",
    U"\uFEFF",
    U"\uFFFD",
    U"\U0001F600",
    U"\u0627",
    U"\u05D0",
    U"\u0661",
    U"\u0300",
    U"\u2603",
    U"\u00A0",
    U"\u2028",
    U"\u03C2",
    U"\u03A3",
    U"\u0130",
    U"\u212A",
    U"\uFE0F",
    U"\u2488",
    U"\u2474",
    U"\u33C7",
    U"\u00BD",
    U"\U0001D400",
    U"\u0ED0",
};

// The URLs a miner is started with, bare and as the client extends them.
const std::vector<std::string> NODE_URLS = {
    "http://127.0.0.1:8545/",
    "http://user:p%40ss@127.0.0.1:8545/",
    "http://127.0.0.1:8545",
    "https://explorer.tavren.network:8545",
    "http://localhost:8545",
    "http://[::1]:8545/",
    "https://node.example/rpc/",
    "HTTP://NODE.EXAMPLE:80",
    "http://0x7f.1:8545",
    "127.0.0.1:8545",
    "localhost:8545",
    "https://user@node.example:443/",
    "http://n\u00F6de.example:8545",
};

struct Seed {
  std::string input;
  std::optional<std::string> base;
};

struct Corpus {
  std::vector<Seed> seeds;
  std::vector<std::string> bases;
};

Corpus build_corpus() {
  Corpus corpus;
  for (const Json& test : load_url_data("urltestdata.json")) {
    if (!test.is_object()) continue;
    Seed seed{test["input"], std::nullopt};
    if (!test["base"].is_null()) {
      seed.base = test["base"].get<std::string>();
      corpus.bases.push_back(*seed.base);
    }
    corpus.seeds.push_back(std::move(seed));
  }
  for (const Json& test : load_url_data("toascii.json")) {
    if (test.is_object())
      corpus.seeds.push_back({"https://" + test["input"].get<std::string>() + "/x", {}});
  }
  for (const std::string& node : NODE_URLS) {
    corpus.seeds.push_back({node, {}});
    corpus.seeds.push_back({node + "/v1/mining/work?address=TVRN_0123abcd", {}});
    corpus.seeds.push_back({node + "/v1/mining/submit", {}});
    corpus.bases.push_back(node);
  }
  return corpus;
}

std::u32string mutate(std::u32string text, const Corpus& corpus, Random& random) {
  const int rounds = 1 + static_cast<int>(random.below(3));
  for (int round = 0; round < rounds; ++round) {
    const std::size_t at = random.below(text.size() + 1);
    switch (random.below(8)) {
      case 0:
      case 1:  // insert a token
        text.insert(at, random.pick(TOKENS));
        break;
      case 2:  // delete a short run
        text.erase(at, 1 + random.below(4));
        break;
      case 3:  // replace one code point with a token
        if (at < text.size()) text.replace(at, 1, random.pick(TOKENS));
        break;
      case 4: {  // splice with another seed
        const std::u32string other = utf8_decode(random.pick(corpus.seeds).input);
        text = text.substr(0, at) + other.substr(random.below(other.size() + 1));
        break;
      }
      case 5:  // repeat a short run
        if (at < text.size()) text.insert(at, text.substr(at, 1 + random.below(6)));
        break;
      case 6:  // flip the case of an ASCII letter
        for (std::size_t i = at; i < text.size(); ++i) {
          if ((text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z') {
            text[i] ^= 0x20;
            break;
          }
        }
        break;
      default:  // a number where a digit was
        for (std::size_t i = at; i < text.size(); ++i) {
          if (text[i] >= '0' && text[i] <= '9') {
            static const std::vector<std::u32string> numbers = {
                U"0",   U"8",     U"09",          U"0x10",      U"255",
                U"256", U"65536", U"99999999999", U"4294967296"};
            text.replace(i, 1, random.pick(numbers));
            break;
          }
        }
        break;
    }
  }
  return text;
}

std::vector<Seed> generate_cases(std::size_t count, std::uint64_t seed) {
  const Corpus corpus = build_corpus();
  Random random(seed);
  std::vector<Seed> cases;
  cases.reserve(count);
  while (cases.size() < count) {
    const Seed& origin = random.pick(corpus.seeds);
    Seed generated;
    generated.input = random.one_in(8)
                          ? origin.input
                          : utf8_encode(mutate(utf8_decode(origin.input), corpus, random));
    if (origin.base && !random.one_in(4)) {
      generated.base = origin.base;
    } else if (random.one_in(3)) {
      generated.base = random.pick(corpus.bases);
    }
    cases.push_back(std::move(generated));
  }
  return cases;
}

// The URL fuzz target's inputs: the bytes up to the first line feed are the input, the rest
// (when there is a line feed) the base. Bytes need not be UTF-8.
std::vector<Seed> read_corpus(const std::string& folders) {
  std::vector<fs::path> files;
  std::stringstream list(folders);
  std::string folder;
  while (std::getline(list, folder, ':')) {
    if (folder.empty() || !fs::is_directory(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Seed> cases;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string::npos) {
      cases.push_back({bytes, std::nullopt});
    } else {
      cases.push_back({bytes.substr(0, newline), bytes.substr(newline + 1)});
    }
  }
  return cases;
}

// What a browser's URL API is handed for these bytes: UTF-8 with each invalid sequence read
// as U+FFFD, as the parser itself reads its input.
std::string as_text(const std::string& bytes) { return utf8_encode(utf8_decode(bytes)); }

std::optional<std::string> find_node() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char* name : {"node", "nodejs"}) {
      const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return std::nullopt;
}

Json describe(const std::expected<Url, UrlError>& url) {
  if (!url) return Json{{"failure", true}};
  return Json{
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
      {"port", url->port_string()},  {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},         {"origin", url->origin()}};
}

TEST(UrlDifferential, AgreesWithWhatwgUrl) {
  const fs::path oracle_dir = fs::path(TAVREN_SOURCE_DIR) / "tools" / "node";
  const std::optional<std::string> node = find_node();
  if (!node) GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
  if (!fs::exists(oracle_dir / "node_modules" / "whatwg-url" / "package.json")) {
    GTEST_SKIP() << "whatwg-url is not installed in tools/node (scripts/setup installs it)";
  }

  const char* corpus = std::getenv("TAVREN_URL_DIFF_CORPUS");
  const bool from_corpus = corpus != nullptr && *corpus != '\0';
  const std::uint64_t seed = env_number("TAVREN_URL_DIFF_SEED", DEFAULT_SEED);
  const std::vector<Seed> cases =
      from_corpus ? read_corpus(corpus)
                  : generate_cases(env_number("TAVREN_URL_DIFF_COUNT", DEFAULT_COUNT), seed);
  const std::size_t count = cases.size();
  if (from_corpus && cases.empty()) GTEST_SKIP() << "no inputs in " << corpus;

  const fs::path dir = fs::temp_directory_path() / ("tavren-url-diff-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path cases_path = dir / "cases.jsonl";
  const fs::path results_path = dir / "results.jsonl";
  {
    std::ofstream out(cases_path, std::ios::binary);
    for (const Seed& c : cases) {
      out << Json{{"input", as_text(c.input)},
                  {"base", c.base ? Json(as_text(*c.base)) : Json(nullptr)}}
                 .dump()
          << '\n';
    }
  }
  tavren::test::ProcessOptions options;
  options.args = {(oracle_dir / "url_oracle.js").string(), cases_path.string(),
                  results_path.string()};
  const auto timeout = std::chrono::seconds(60) + std::chrono::milliseconds(count);
  const tavren::test::ProcessResult run = tavren::test::run_process(*node, options, timeout);
  ASSERT_TRUE(run.exited && run.exit_status == 0) << "the oracle failed: " << run.err;

  std::ifstream results(results_path, std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(results, line));
  const Json header = Json::parse(line);
  const std::string version = header.value("version", "");
  EXPECT_EQ(version.rfind("17.3.", 0), 0u) << "whatwg-url is pinned to 17.3.x, found " << version;

  std::size_t agreed = 0, agreed_failures = 0, newer_unicode = 0, mismatches = 0;
  for (const Seed& c : cases) {
    ASSERT_TRUE(std::getline(results, line)) << "the oracle gave fewer results than cases";
    const Json expected = Json::parse(line);
    std::optional<std::expected<Url, UrlError>> base;
    if (c.base) base = parse_url(*c.base);
    const std::expected<Url, UrlError> url = base && !*base
                                                 ? std::unexpected(base->error())
                                                 : parse_url(c.input, base ? &**base : nullptr);
    const Json actual = describe(url);
    if (actual == expected) {
      ++agreed;
      if (!url) ++agreed_failures;
      continue;
    }
    // Characters whose IDNA treatment changed after Unicode 15.0 (ICU 72) may differ.
    if (tavren::test::newer_unicode_reasons(as_text(c.input + c.base.value_or(""))) != 0) {
      ++newer_unicode;
      continue;
    }
    if (++mismatches <= 20) {
      ADD_FAILURE() << "input " << Json(as_text(c.input)).dump() << " base "
                    << Json(as_text(c.base.value_or("(none)"))).dump()
                    << "\n  ours:       " << actual.dump()
                    << "\n  whatwg-url: " << expected.dump();
    }
  }
  EXPECT_EQ(mismatches, 0u);
  char source[64];
  std::snprintf(source, sizeof source, "seed %#llx", static_cast<unsigned long long>(seed));
  std::printf(
      "[ url diff ] %zu cases, %s, whatwg-url %s: %zu agree (%zu of them failures), "
      "%zu differ on characters of newer Unicode data, %zu mismatches\n",
      cases.size(), from_corpus ? "from the fuzz corpus" : source, version.c_str(), agreed,
      agreed_failures, newer_unicode, mismatches);
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
