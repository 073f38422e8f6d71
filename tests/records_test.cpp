/*
 * Tests the RPC record codec. parse_work_response and parse_submit_response read a single JSON
 * object, or an array with a fixed number of elements, into a record. They return nullopt for any
 * malformed, mistyped, repeated or missing field. encode_submit_request writes compact JSON with a
 * fixed key order. decode_header_blob turns hex text into bytes, or into a HexDecodeError whose
 * description is printable. Fixed tables pin down exact accepted and rejected bodies. Seeded
 * random bodies go both to the parsers and to the nlohmann-based oracle, which must agree on the
 * verdict and on the record.
 */
#include "rpc/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/records_oracle.h"

namespace tavren::rpc {
namespace {

using namespace std::string_literals;

// The canonical valid work body. Its members are in field order, which with_member keeps and
// EveryMissingFieldRejects removes one at a time. Every proper prefix of it must be rejected.
constexpr std::string_view kWorkBody =
    R"({"job_id":"j1","height":7,"target_bits":486604799,"header_blob_hex":"00ff",)"
    R"("expected_reward":500000000,"coinbase_blinding_hex":"ab"})";

// Builds an expected record with fields in key order: job_id, height, target_bits,
// header_blob_hex, expected_reward, coinbase_blinding_hex. The array form uses the same order.
MiningWorkResponse work(std::string job_id, std::uint64_t height, std::uint32_t bits, std::string header,
                        std::uint64_t reward, std::string blinding) {
  return {std::move(job_id), height, bits, std::move(header), reward, std::move(blinding)};
}

// The record that kWorkBody must parse to.
const MiningWorkResponse kWork = work("j1", 7, 486604799, "00ff", 500000000, "ab");

// The canonical body with the value of one member replaced by `value` (raw JSON),
// or with the member added last when the key is not a field's.
std::string with_member(std::string_view key, std::string_view value) {
  // ordered_json keeps members in text order, so the rebuilt body lists them as kWorkBody does.
  // For example, with_member("height", "-1") gives ..."height":-1,..., and with_member("zz", "1")
  // keeps all six members and appends ,"zz":1. The value goes in raw, so a value such as
  // "j1","job_id":"j1" adds a second member.
  const nlohmann::ordered_json canonical = nlohmann::ordered_json::parse(kWorkBody);
  std::string out = "{";
  bool replaced = false;
  for (const auto& [k, v] : canonical.items()) {
    // out starts as "{", so a comma goes before every member except the first.
    if (out.size() > 1) out += ',';
    replaced = replaced || k == key;
    // Members that are not replaced are written back with dump(), which gives compact JSON equal
    // to their text in kWorkBody.
    out += '"' + k + "\":" + (k == key ? std::string(value) : v.dump());
  }
  if (!replaced) out += ",\"" + std::string(key) + "\":" + std::string(value);
  return out + '}';
}

// `levels` arrays nested around one number.
std::string nested_arrays(std::size_t levels) {
  // nested_arrays(2) is "[[1]]". Inside the record object, MAX_JSON_DEPTH - 1 levels make
  // MAX_JSON_DEPTH containers in all. The tables accept that depth and reject one level more.
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

// nested_objects(2) is {"k":{"k":null}}. Each level opens one object, and the closing braces come
// after the single null.
std::string nested_objects(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += R"({"k":)";
  out += "null";
  out += std::string(levels, '}');
  return out;
}

// Every body here must parse to exactly the expected record. The cases cover member order, unknown
// members (repeated ones, ones with huge numbers, ones with lone surrogate escapes), JSON
// whitespace, string escapes, keys matched after unescaping but with case kept, the u64 and u32
// limits, the six-element array form, and nesting right at the depth limit.
TEST(ParseWorkResponse, AcceptedBodies) {
  // Valid JSON numbers that no field could hold (and no double either) are fine in skipped members.
  const std::string huge_numbers = with_member(
      "zz", R"([123456789012345678901234567890,-123456789012345678901234567890,1e400,-1e400,1E-400,)"
            R"(0.5e+10,-0.0,1.7976931348623157e309,)" +
                std::string(400, '9') + "]");
  // `name` labels the trace, `body` is the exact text given to the parser, and `expected` is the
  // record it must produce.
  struct Case {
    const char* name;
    std::string body;
    MiningWorkResponse expected;
  } cases[] = {
      {"canonical", std::string(kWorkBody), kWork},
      {"reverse order with extra members",
       R"({"extra":{"nested":{"deep":[1,{"x":null}]},"n":-0},"coinbase_blinding_hex":"ab",)"
       R"("expected_reward":500000000,"more":[true,false,null,"s"],"header_blob_hex":"00ff",)"
       R"("target_bits":486604799,"height":7,"job_id":"j1","last":{}})",
       kWork},
      {"numbers beyond any field or double in a skipped member", huge_numbers, kWork},
      {"limits of the integer fields",
       R"({"job_id":"","height":18446744073709551615,"target_bits":4294967295,)"
       R"("header_blob_hex":"","expected_reward":0,"coinbase_blinding_hex":""})",
       work("", UINT64_MAX, UINT32_MAX, "", 0, "")},
      {"whitespace around and inside",
       " \t\r\n{ \"job_id\" : \"j1\" ,\n\"height\"\t:\r7,\"target_bits\":486604799,\"header_blob_hex\":\"00ff\","
       "\"expected_reward\":500000000,\"coinbase_blinding_hex\":\"ab\"\n}\n\r\t ",
       kWork},
      {"escapes in text fields",
       R"({"job_id":"q\"b\\s\/c\b\f\n\r\t","height":7,"target_bits":486604799,)"
       R"("header_blob_hex":"\u00e9\u20AC\ud83d\ude00\u0000","expected_reward":500000000,)"
       R"("coinbase_blinding_hex":"ab"})",
       work("q\"b\\s/c\b\f\n\r\t", 7, 486604799, "\u00e9\u20ac\U0001F600"s + '\0', 500000000, "ab")},
      {"raw UTF-8 and DEL in text fields",
       "{\"job_id\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\",\"height\":7,\"target_bits\":486604799,"
       "\"header_blob_hex\":\"00ff\",\"expected_reward\":500000000,\"coinbase_blinding_hex\":\"ab\"}",
       work("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F", 7, 486604799, "00ff", 500000000, "ab")},
      {"keys compare after unescaping",
       R"({"job\u005fid":"j1","\u0068eight":7,"target_bits":486604799,"header_blob_hex":"00ff",)"
       R"("expected_reward":500000000,"coinbase_blinding_hex":"ab"})",
       kWork},
      {"keys differing in case are unknown members",
       R"({"JOB_ID":1,"job_id":"j1","height":7,"target_bits":486604799,"header_blob_hex":"00ff",)"
       R"("expected_reward":500000000,"coinbase_blinding_hex":"ab","Height":"x"})",
       kWork},
      {"unknown members repeat freely",
       R"({"x":1,"x":2,"job_id":"j1","height":7,"target_bits":486604799,"header_blob_hex":"00ff",)"
       R"("expected_reward":500000000,"coinbase_blinding_hex":"ab","x":3})",
       kWork},
      {"lone surrogate escapes in a key and a skipped string",
       R"({"job_\ud800id":"\udc00\ud800x","job_id":"j1","height":7,"target_bits":486604799,)"
       R"("header_blob_hex":"00ff","expected_reward":500000000,"coinbase_blinding_hex":"ab"})",
       kWork},
      {"array form", R"(["j",1,486604799,"00",5,"ab"])", work("j", 1, 486604799, "00", 5, "ab")},
      {"array form with whitespace", " [ \"j\" , 1 ,486604799,\"00\",5,\n\"ab\" ] ",
       work("j", 1, 486604799, "00", 5, "ab")},
      {"nesting at the depth bound (arrays)", with_member("zz", nested_arrays(MAX_JSON_DEPTH - 1)), kWork},
      {"nesting at the depth bound (objects)", with_member("zz", nested_objects(MAX_JSON_DEPTH - 1)), kWork},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to every failure in this iteration.
    SCOPED_TRACE(c.name);
    const auto parsed = parse_work_response(c.body);
    // ASSERT ends the whole test on failure, so the dereference below never sees an empty
    // optional.
    ASSERT_TRUE(parsed.has_value()) << c.body;
    EXPECT_EQ(*parsed, c.expected);
  }
}

// Each body breaks one rule and must give nullopt. The top level must be one object or array, with
// only space, tab, CR or LF around it. Integer fields take plain non-negative integers that fit:
// no sign, -0, fraction, exponent or leading zero. Text fields must be strings with valid UTF-8,
// paired surrogates and no raw control bytes. A known key may appear only once, even with an equal
// value or an escaped spelling. Skipped members must still be valid JSON. The array form needs
// exactly six elements of the right types.
TEST(ParseWorkResponse, RejectedBodies) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      // one JSON value, an object or an array, JSON whitespace only around it
      {"empty body", ""},
      {"whitespace only", " \n"},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(kWorkBody)},
      {"second object after", std::string(kWorkBody) + "{}"},
      {"second value after whitespace", std::string(kWorkBody) + " 1"},
      {"NUL after", std::string(kWorkBody) + '\0'},
      {"NUL before", '\0' + std::string(kWorkBody)},
      {"form feed is not JSON whitespace", "\f" + std::string(kWorkBody)},
      {"vertical tab is not JSON whitespace", std::string(kWorkBody) + "\v"},
      {"no-break space is not JSON whitespace", std::string(kWorkBody) + "\xC2\xA0"},
      {"trailing comma after the value", std::string(kWorkBody) + ","},
      {"null", "null"},
      {"number", "5"},
      {"string", R"("j1")"},
      {"true", "true"},
      {"empty object", "{}"},
      // integer fields
      {"height one past u64", with_member("height", "18446744073709551616")},
      {"height far past u64", with_member("height", "99999999999999999999999")},
      {"height negative", with_member("height", "-1")},
      {"height minus zero", with_member("height", "-0")},
      {"height with integral fraction", with_member("height", "5.0")},
      {"height with exponent", with_member("height", "1e3")},
      {"height with upper-case exponent", with_member("height", "1E3")},
      {"height zero with fraction", with_member("height", "0.0")},
      {"height with leading zero", with_member("height", "07")},
      {"height with plus sign", with_member("height", "+7")},
      {"height quoted", with_member("height", R"("5")")},
      {"height null", with_member("height", "null")},
      {"height true", with_member("height", "true")},
      {"height array", with_member("height", "[7]")},
      {"target_bits one past u32", with_member("target_bits", "4294967296")},
      {"expected_reward negative", with_member("expected_reward", "-500000000")},
      // text fields
      {"job_id null", with_member("job_id", "null")},
      {"job_id number", with_member("job_id", "7")},
      {"job_id object", with_member("job_id", "{}")},
      {"job_id array", with_member("job_id", R"(["j1"])")},
      {"job_id false", with_member("job_id", "false")},
      {"lone high surrogate", with_member("job_id", R"("\ud800")")},
      {"lone low surrogate", with_member("job_id", R"("\udc00")")},
      {"high surrogate then a letter escape", with_member("job_id", R"("\ud800\u0041")")},
      {"surrogates in the wrong order", with_member("coinbase_blinding_hex", R"("\ude00\ud83d")")},
      {"raw control byte", with_member("job_id", "\"a\x01\"")},
      {"raw tab", with_member("job_id", "\"a\tb\"")},
      {"raw line feed", with_member("header_blob_hex", "\"a\nb\"")},
      {"truncated UTF-8", with_member("job_id", "\"\xC3\"")},
      {"overlong UTF-8, two bytes", with_member("job_id", "\"\xC0\xAF\"")},
      {"overlong UTF-8, three bytes", with_member("job_id", "\"\xE0\x80\xAF\"")},
      {"overlong UTF-8, four bytes", with_member("job_id", "\"\xF0\x80\x80\xAF\"")},
      {"UTF-8 encoded surrogate", with_member("job_id", "\"\xED\xA0\x80\"")},
      {"UTF-8 beyond U+10FFFF", with_member("job_id", "\"\xF4\x90\x80\x80\"")},
      {"lone continuation byte", with_member("job_id", "\"\x80\"")},
      {"unknown escape", with_member("job_id", R"("\x41")")},
      {"short \\u escape", with_member("job_id", R"("\u12")")},
      {"upper-case \\U", with_member("job_id", R"("\U0041")")},
      {"single quotes", with_member("job_id", "'j1'")},
      {"unterminated string", R"({"job_id":"j1)"},
      // repeated and missing fields
      {"job_id twice with equal values", with_member("job_id", R"("j1","job_id":"j1")")},
      {"height twice", with_member("height", R"(7,"x":[],"height":8)")},
      {"job_id twice, once escaped", with_member("job_id", R"("j1","job\u005fid":"j1")")},
      // the whole body must be JSON, skipped members included
      {"invalid UTF-8 in a skipped string", with_member("zz", "\"\xFF\"")},
      {"invalid UTF-8 in an unknown key", with_member("job_id", "\"j1\",\"\xC3\x28\":1")},
      {"raw control byte in a skipped string", with_member("zz", "\"\x1F\"")},
      {"trailing comma in a skipped array", with_member("zz", "[1,]")},
      {"trailing comma in a skipped object", with_member("zz", R"({"a":1,})")},
      {"trailing comma in the record", std::string(kWorkBody.substr(0, kWorkBody.size() - 1)) + ",}"},
      {"leading zero in a skipped number", with_member("zz", "01")},
      {"bare fraction", with_member("zz", ".5")},
      {"fraction without digits", with_member("zz", "1.")},
      {"exponent without digits", with_member("zz", "1e+")},
      {"minus alone", with_member("zz", "-")},
      {"NaN", with_member("zz", "NaN")},
      {"Infinity", with_member("zz", "-Infinity")},
      {"truncated literal", with_member("zz", "tru")},
      {"upper-case literal", with_member("zz", "True")},
      {"comment", with_member("zz", "/* c */ 1")},
      {"missing colon", with_member("zz", "{\"a\" 1}")},
      {"unquoted key", with_member("zz", "{a:1}")},
      {"missing comma", R"({"zz":1 "job_id":"j1"})"},
      {"nesting one past the bound (arrays)", with_member("zz", nested_arrays(MAX_JSON_DEPTH))},
      {"nesting one past the bound (objects)", with_member("zz", nested_objects(MAX_JSON_DEPTH))},
      {"hostile nesting", with_member("zz", std::string(1000000, '['))},
      // array form
      {"array of two", R"(["j",1])"},
      {"array of five", R"(["j",1,486604799,"00",5])"},
      {"array of seven", R"(["j",1,486604799,"00",5,"ab","x"])"},
      {"empty array", "[]"},
      {"array with a trailing comma", R"(["j",1,486604799,"00",5,"ab",])"},
      {"array with a value of the wrong type", R"(["j","1",486604799,"00",5,"ab"])"},
      {"array with target_bits past u32", R"(["j",1,4294967296,"00",5,"ab"])"},
      {"array with a nested record", R"([["j",1,486604799,"00",5,"ab"]])"},
      {"array with null", R"(["j",1,486604799,null,5,"ab"])"},
  };
  for (const auto& c : cases) {
    // Only the verdict is checked, because the parser returns nothing beyond an empty optional on
    // failure.
    EXPECT_FALSE(parse_work_response(c.body).has_value()) << c.name;
  }
}

// Removes each of the six keys in turn. Adding "unrelated" keeps six members, so the body differs
// from a valid one only in which key is present.
TEST(ParseWorkResponse, EveryMissingFieldRejects) {
  const nlohmann::ordered_json canonical = nlohmann::ordered_json::parse(kWorkBody);
  for (const auto& [missing, unused] : canonical.items()) {
    nlohmann::ordered_json body = canonical;
    // erase works on the copy, so canonical stays whole for the next key.
    body.erase(missing);
    body["unrelated"] = 1;
    EXPECT_FALSE(parse_work_response(body.dump()).has_value()) << missing;
  }
}

// Every proper prefix, from empty up to one byte short, must be rejected, in both object and array
// form. The ASSERT first checks that the full body parses, so the rejections come from the cut
// alone.
TEST(ParseWorkResponse, EveryCutShortBodyRejects) {
  for (std::string_view body : {kWorkBody, std::string_view(R"(["j",1,486604799,"00",5,"ab"])")}) {
    ASSERT_TRUE(parse_work_response(body).has_value());
    for (std::size_t n = 0; n < body.size(); ++n) {
      EXPECT_FALSE(parse_work_response(body.substr(0, n)).has_value()) << body.substr(0, n);
    }
  }
}

// A submit response has two strings, status and block_hash, as an object or a two-element array.
// Any status text is accepted as it stands. The rules on duplicates, types, array length and
// trailing data are as strict as for work bodies, and a work record is rejected because it lacks
// both keys.
TEST(ParseSubmitResponse, Bodies) {
  const MiningSubmitResponse ok{"accepted", "00aa"};
  struct Case {
    const char* name;
    std::string body;
    std::optional<MiningSubmitResponse> expected;
  } cases[] = {
      {"canonical", R"({"status":"accepted","block_hash":"00aa"})", ok},
      {"status is never judged", R"({"block_hash":"h","status":"rejected"})",
       MiningSubmitResponse{"rejected", "h"}},
      {"extra members", R"({"status":"accepted","reason":null,"block_hash":"00aa","height":[1,2]})", ok},
      {"array form", R"(["accepted","00aa"])", ok},
      {"followed by a line feed", "{\"status\":\"accepted\",\"block_hash\":\"00aa\"}\n", ok},
      {"without block_hash", R"({"status":"accepted"})", std::nullopt},
      {"without status", R"({"block_hash":"00aa"})", std::nullopt},
      {"block_hash null", R"({"status":"accepted","block_hash":null})", std::nullopt},
      {"status a number", R"({"status":1,"block_hash":"00aa"})", std::nullopt},
      {"status twice", R"({"status":"a","block_hash":"00aa","status":"a"})", std::nullopt},
      {"array of one", R"(["accepted"])", std::nullopt},
      {"array of three", R"(["accepted","00aa","x"])", std::nullopt},
      {"followed by a second object", R"({"status":"accepted","block_hash":"00aa"}{})", std::nullopt},
      {"a work record", std::string(kWorkBody), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_submit_response(c.body);
    // Presence is asserted before the dereference below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*parsed, *c.expected);
    }
  }
}

TEST(EncodeSubmitRequest, ExactBodies) {
  std::string all_controls;
  // Builds all 32 bytes from 0x00 to 0x1F, NUL included, which std::string keeps because it stores
  // its length.
  for (int b = 0; b < 0x20; ++b) all_controls += static_cast<char>(b);
  struct Case {
    const char* name;
    MiningSubmitRequest request;
    std::string body;
  } cases[] = {
      {"the 80-byte example", {"j1", 42, "TVRN_x", "ab"},
       R"({"job_id":"j1","nonce":42,"miner_address":"TVRN_x","coinbase_blinding_hex":"ab"})"},
      {"quote and line feed", {"a\"b\nc", 0, "", ""},
       R"({"job_id":"a\"b\nc","nonce":0,"miner_address":"","coinbase_blinding_hex":""})"},
      {"largest nonce", {"j", UINT64_MAX, "TVRN_x", "ab"},
       R"({"job_id":"j","nonce":18446744073709551615,"miner_address":"TVRN_x","coinbase_blinding_hex":"ab"})"},
      {"every control byte", {all_controls, 1, "\\", "/"},
       R"({"job_id":"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f",)"
       R"("nonce":1,"miner_address":"\\","coinbase_blinding_hex":"/"})"},
      {"non-ASCII and DEL unchanged", {"\u00e9\u20ac\U0001F600\x7f", 9, "TVRN_\u00e9", "\u2028"},
       "{\"job_id\":\"\u00e9\u20ac\U0001F600\x7f\",\"nonce\":9,\"miner_address\":\"TVRN_\u00e9\","
       "\"coinbase_blinding_hex\":\"\u2028\"}"},
      // The address comes from the command line and may hold any bytes; they go out as they are.
      {"bytes that are not UTF-8 unchanged", {"j", 1, "TVRN_\xFF\xC3", "ab"},
       "{\"job_id\":\"j\",\"nonce\":1,\"miner_address\":\"TVRN_\xFF\xC3\",\"coinbase_blinding_hex\":\"ab\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_submit_request(c.request), c.body) << c.name;
  }
  // The first case is exactly 80 bytes. Counting gives 1 for the brace, 14 for "job_id":"j1", 12
  // for the nonce with its comma, 25 for the address member with its comma, 28 for the blinding
  // member, and 1 for the closing brace.
  EXPECT_EQ(encode_submit_request(cases[0].request).size(), 80u);
}

// Random text of valid UTF-8 drawn heavily from the characters that need care.
std::string random_text(std::mt19937_64& rng) {
  static const std::vector<std::string> pieces = {
      "a", "Z", "0", "f", "_", " ", "\"", "\\", "/", "\b", "\f", "\n", "\r", "\t", std::string(1, '\0'),
      "\x01", "\x1f", "\x7f", "\u00e9", "\u20ac", "\U0001F600", "\u2028", "\ufeff", "job_id", "\\u0041"};
  std::string out;
  // From 0 to 11 pieces, so empty strings also occur.
  const std::size_t n = rng() % 12;
  for (std::size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  return out;
}

TEST(EncodeSubmitRequest, ReadsBackAsTheSameRecord) {
  // A fixed seed makes every run use the same 3000 requests.
  std::mt19937_64 rng(0x7A7E);
  for (int i = 0; i < 3000; ++i) {
    // Shifting a random 64-bit value right by 0 to 63 bits spreads nonces over every magnitude,
    // from 0 up to near UINT64_MAX.
    const MiningSubmitRequest request{random_text(rng), rng() >> (rng() % 64), random_text(rng),
                                      random_text(rng)};
    const std::string body = encode_submit_request(request);
    // With exceptions turned off, a parse error shows up as a discarded value instead of a throw.
    const auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << body;
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed.items()) keys.push_back(k);
    // ordered_json keeps text order, so this checks the exact key order, not just the key set.
    ASSERT_EQ(keys, (std::vector<std::string>{"job_id", "nonce", "miner_address", "coinbase_blinding_hex"}));
    // The nonce must be read back as an unsigned integer, which rules out a float or signed form
    // for large values.
    ASSERT_TRUE(parsed["nonce"].is_number_unsigned()) << body;
    EXPECT_EQ((MiningSubmitRequest{parsed["job_id"].get<std::string>(), parsed["nonce"].get<std::uint64_t>(),
                                   parsed["miner_address"].get<std::string>(),
                                   parsed["coinbase_blinding_hex"].get<std::string>()}),
              request)
        << body;
    // nlohmann writes compact JSON with the same minimal escaping: byte for byte the same.
    EXPECT_EQ(parsed.dump(), body);
  }
}

// Random bodies around the work record: well-formed records with shuffled,
// repeated, mistyped and unknown members in both forms, then byte-level damage.
class BodyGenerator {
 public:
  // The seed fixes the whole sequence of bodies, so a failing iteration index can be reproduced.
  explicit BodyGenerator(std::uint64_t seed) : rng_(seed) {}

  // One body in four uses the array form. Of six outcomes, one damages the body, one pads it with
  // whitespace, and four leave it as generated.
  std::string body() {
    std::string out = roll(4) == 0 ? array_record() : object_record();
    switch (roll(6)) {
      case 0:
        damage(out);
        break;
      case 1:
        out = ws() + out + ws();
        break;
      default:
        break;
    }
    return out;
  }

 private:
  // Returns a value from 0 to n-1. n must not be zero, which is why damage checks that the string
  // is not empty before drawing a position.
  std::size_t roll(std::size_t n) { return rng_() % n; }

  std::string ws() {
    // Three of the seven choices are empty, so no whitespace is the most common result.
    static const char* choices[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    return choices[roll(7)];
  }

  std::string string_value() {
    static const char* pieces[] = {"a", "0f", "\\\"", "\\\\", "\\/", "\\n", "\\u00e9", "\\u0000",
                                   "\\ud83d\\ude00", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                   "\\ud800", "\\udc00", "\xC3", "\xED\xA0\x80", "\x7f", "\\x"};
    std::string out = "\"";
    // Each string has 0 to 4 pieces. Usually they come from the first twelve, which always form a
    // valid string. One draw in eight also allows the last six, most of which make the string
    // invalid.
    for (std::size_t n = roll(5); n > 0; --n) out += pieces[roll(roll(8) == 0 ? 18 : 12)];
    return out + '"';
  }

  std::string number_value() {
    static const char* numbers[] = {"0", "7", "-0", "-1", "5.0", "1e3", "4294967295", "4294967296",
                                    "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
                                    "1e400", "-2.5E-3", "01", "1.", "-"};
    // Usually one of the first nine, all valid JSON numbers, though several are invalid for an
    // integer field. One draw in four also allows the last seven, which include numbers past u64
    // and the malformed 01, 1. and -.
    return numbers[roll(roll(4) == 0 ? 16 : 9)];
  }

  std::string any_value(int depth) {
    // Beyond depth 3 only scalars (cases 0 to 3) are drawn, which bounds nesting. Below that, case
    // 4 gives an array and cases 5 and 6 give an object.
    switch (depth > 3 ? roll(4) : roll(7)) {
      case 0:
        return string_value();
      case 1:
        return number_value();
      case 2: {
        static const char* literals[] = {"true", "false", "null"};
        return literals[roll(3)];
      }
      case 3:
        // The decimal form of a random u64 of any magnitude, always a valid JSON integer.
        return std::to_string(rng_() >> roll(64));
      case 4: {
        std::string out = "[" + ws();
        for (std::size_t n = roll(4); n > 0; --n) {
          out += any_value(depth + 1);
          out += ws();
          // Commas go only between elements, so containers are well formed unless a piece inside
          // them is not.
          if (n > 1) out += "," + ws();
        }
        return out + "]";
      }
      default: {
        std::string out = "{" + ws();
        for (std::size_t n = roll(4); n > 0; --n) {
          out += string_value();
          out += ws() + ":";
          out += ws();
          out += any_value(depth + 1);
          if (n > 1) out += "," + ws();
        }
        return out + "}";
      }
    }
  }

  std::string field_value(std::size_t field) {
    // One value in eight may be of any type. It is often wrong for the field, but can be right by
    // chance.
    if (roll(8) == 0) return any_value(1);  // often the wrong type
    // Fields 0, 3 and 5 are the text fields: job_id, header_blob_hex and coinbase_blinding_hex.
    if (field == 0 || field == 3 || field == 5) return string_value();
    // Half the time a random integer: one that fits u32 for target_bits, or a u64 of any magnitude
    // for the other numeric fields. Otherwise a value from the number table.
    if (roll(2) == 0) return std::to_string(field == 2 ? static_cast<std::uint32_t>(rng_()) : rng_() >> roll(64));
    return number_value();
  }

  std::string object_record() {
    static const char* keys[] = {"job_id", "height", "target_bits", "header_blob_hex", "expected_reward",
                                 "coinbase_blinding_hex"};
    std::vector<std::string> members;
    for (std::size_t f = 0; f < 6; ++f) {
      // A field is left out one time in 30, which makes the record invalid.
      if (roll(30) == 0) continue;  // missing
      members.push_back("\"" + std::string(keys[f]) + "\"" + ws() + ":" + ws() + field_value(f));
      // A field appears a second time one time in 40, which the parser must reject.
      if (roll(40) == 0) members.push_back("\"" + std::string(keys[f]) + "\":" + field_value(f));
    }
    for (std::size_t n = roll(4); n > 0; --n) {
      // 0 to 3 unknown members, with keys drawn from string_value.
      members.push_back(string_value() + ":" + any_value(1));
    }
    // Shuffling with the same engine keeps the whole body sequence set by the seed.
    std::shuffle(members.begin(), members.end(), rng_);
    std::string out = "{" + ws();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out += "," + ws();
      out += members[i];
      out += ws();
    }
    return out + "}";
  }

  std::string array_record() {
    std::size_t count = 6;
    // One array in five gets 0 to 7 elements instead of six, so a length of six can still come
    // out.
    if (roll(5) == 0) count = roll(8);
    std::string out = "[" + ws();
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += "," + ws();
      // Positions past the sixth reuse field types in a cycle through i % 6.
      out += field_value(i % 6);
    }
    out += ws();
    return out + "]";
  }

  // Makes 1 to 3 edits, each at a random position: delete a byte, insert one, overwrite one, or
  // cut the string there.
  void damage(std::string& s) {
    static const char bytes[] = {'{', '}', '[', ']', ',', ':', '"', '\\', '0', '-', 'e', ' ', '\0', '\xEF',
                                 '\xBB', '\xBF', '\x80', '\n', 'u', '.'};
    // The loop stops once the string is empty, because roll(0) would take a modulo by zero.
    for (std::size_t n = 1 + roll(3); n > 0 && !s.empty(); --n) {
      const std::size_t at = roll(s.size());
      switch (roll(4)) {
        case 0:
          s.erase(at, 1);
          break;
        case 1:
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), bytes[roll(sizeof bytes)]);
          break;
        case 2:
          s[at] = bytes[roll(sizeof bytes)];
          break;
        default:
          s.resize(at);
      }
    }
  }

  // The single engine behind every draw, so one seed fixes each body.
  std::mt19937_64 rng_;
};

// Every body is judged the same by the product's reader and by nlohmann-json with
// the record rules on top; whatever the reader accepts, nlohmann-json accepts too.
TEST(ParseWorkResponse, AgreesWithAnIndependentParser) {
  BodyGenerator gen(20261216);
  int accepted = 0;
  int rejected = 0;
  for (int i = 0; i < 40000; ++i) {
    const std::string body = gen.body();
    const auto ours = parse_work_response(body);
    const auto theirs = oracle::read_work(body);
    // Bodies the oracle marks Unknown are left out of both the comparison and the counts.
    if (theirs.verdict == oracle::Verdict::Unknown) continue;
    // Stops at the first disagreement and prints the iteration index with the body. With the fixed
    // seed, that index finds the same body again.
    ASSERT_EQ(ours.has_value(), theirs.verdict == oracle::Verdict::Accept) << i << ": " << body;
    if (ours) {
      ++accepted;
      EXPECT_EQ(*ours, theirs.record) << body;
      // Every body the reader accepts must also pass nlohmann's plain JSON check.
      EXPECT_TRUE(nlohmann::json::accept(body)) << body;
    } else {
      ++rejected;
    }
  }
  // Both verdicts must be well represented, or the comparison says little.
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(rejected, 4000);
}

TEST(ParseSubmitResponse, AgreesWithAnIndependentParser) {
  // The work bodies double as submit bodies: nearly all reject, which checks the
  // rejections; the array and object forms below check acceptance.
  BodyGenerator gen(77);
  std::mt19937_64 rng(78);
  for (int i = 0; i < 10000; ++i) {
    std::string body = gen.body();
    // Even iterations are rewritten. When i is a multiple of 4, random_text goes raw into a
    // two-string array, so quotes, backslashes or control bytes often break it and both verdicts
    // come up. The other even iterations wrap the generated body as member "z" between the two
    // required keys, so the verdict depends on whether that skipped value is valid JSON.
    if (i % 2 == 0) {
      body = i % 4 == 0 ? "[\"" + random_text(rng) + "\",\"x\"]"
                        : "{\"block_hash\":\"h\",\"z\":" + body + ",\"status\":\"s\"}";
    }
    const auto ours = parse_submit_response(body);
    const auto theirs = oracle::read_submit(body);
    if (theirs.verdict == oracle::Verdict::Unknown) continue;
    ASSERT_EQ(ours.has_value(), theirs.verdict == oracle::Verdict::Accept) << body;
    if (ours) {
      EXPECT_EQ(*ours, theirs.record);
    }
  }
}

// The length check comes first, so "zz1" gives OddLength. For a bad character, the error holds
// that character as text and the byte index where it starts. A complete multi-byte character is
// reported whole. A sequence that does not form one is reported by its first byte alone, as with
// "0\xC3" at index 1.
TEST(DecodeHeaderBlob, Texts) {
  using Kind = HexDecodeError::Kind;
  struct Case {
    std::string text;
    // Compared only in cases that expect a successful decode.
    std::vector<std::uint8_t> bytes;  // when decoded
    std::optional<Kind> error;
    std::string c;
    // Like `c`, compared only for InvalidHexCharacter. It defaults to 0.
    std::size_t index = 0;
  } cases[] = {
      {"0A0b", {0x0A, 0x0B}},
      {"", {}},
      {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
      {"abc", {}, Kind::OddLength},
      {"zz1", {}, Kind::OddLength},  // the length is tested first
      {"0g", {}, Kind::InvalidHexCharacter, "g", 1},
      {"g0", {}, Kind::InvalidHexCharacter, "g", 0},
      {"00gz", {}, Kind::InvalidHexCharacter, "g", 2},
      {"0 ", {}, Kind::InvalidHexCharacter, " ", 1},
      {"0x00", {}, Kind::InvalidHexCharacter, "x", 1},
      {"0\xC3\xA9" "0", {}, Kind::InvalidHexCharacter, "\xC3\xA9", 1},
      {"\xF0\x9F\x98\x80", {}, Kind::InvalidHexCharacter, "\xF0\x9F\x98\x80", 0},
      {"0\xC3", {}, Kind::InvalidHexCharacter, "\xC3", 1},
      {"\xED\xA0\x80" "0", {}, Kind::InvalidHexCharacter, "\xED", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_header_blob(c.text);
    if (!c.error) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(*decoded, c.bytes);
      continue;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, *c.error);
    // OddLength carries no character or index, so those are checked only for the other kind.
    if (*c.error == Kind::InvalidHexCharacter) {
      EXPECT_EQ(decoded.error().c, c.c);
      EXPECT_EQ(decoded.error().index, c.index);
    }
  }
}

TEST(HexDecodeError, DebugDescriptions) {
  struct Case {
    std::string text;
    std::string description;
  } cases[] = {
      {"abc", "OddLength"},
      {"0g", "InvalidHexCharacter { c: 'g', index: 1 }"},
      {"g0", "InvalidHexCharacter { c: 'g', index: 0 }"},
      {"00000000000G", "InvalidHexCharacter { c: 'G', index: 11 }"},
      {"0\"", "InvalidHexCharacter { c: '\"', index: 1 }"},
      {"0'", "InvalidHexCharacter { c: '\\'', index: 1 }"},
      {"0\\", "InvalidHexCharacter { c: '\\\\', index: 1 }"},
      {"0\n", "InvalidHexCharacter { c: '\\n', index: 1 }"},
      {"\t0", "InvalidHexCharacter { c: '\\t', index: 0 }"},
      {"0\r", "InvalidHexCharacter { c: '\\r', index: 1 }"},
      {"0"s + '\0', "InvalidHexCharacter { c: '\\0', index: 1 }"},
      {"0\x01", "InvalidHexCharacter { c: '\\u{1}', index: 1 }"},
      {"0\x1b", "InvalidHexCharacter { c: '\\u{1b}', index: 1 }"},
      {"0\x7f", "InvalidHexCharacter { c: '\\u{7f}', index: 1 }"},
      {"0\xC3\xA9" "0", "InvalidHexCharacter { c: '\xC3\xA9', index: 1 }"},
      {"0\xE2\x82\xAC", "InvalidHexCharacter { c: '\xE2\x82\xAC', index: 1 }"},
      {"\xF0\x9F\x98\x80", "InvalidHexCharacter { c: '\xF0\x9F\x98\x80', index: 0 }"},
      {"0\xC2\x85" "0", "InvalidHexCharacter { c: '\\u{85}', index: 1 }"},        // C1 control
      {"0\xC2\xA0" "0", "InvalidHexCharacter { c: '\\u{a0}', index: 1 }"},        // no-break space
      {"0\xE2\x80\x8B", "InvalidHexCharacter { c: '\\u{200b}', index: 1 }"},      // zero-width space
      {"0\xE2\x80\xAE", "InvalidHexCharacter { c: '\\u{202e}', index: 1 }"},      // right-to-left override
      {"0\xCC\x81" "0", "InvalidHexCharacter { c: '\\u{301}', index: 1 }"},       // combining acute
      {"0\xEF\xBB\xBF", "InvalidHexCharacter { c: '\\u{feff}', index: 1 }"},      // byte-order mark
      {"0\xF3\xA0\x80\x81" "0", "InvalidHexCharacter { c: '\\u{e0001}', index: 1 }"},  // language tag
      {"0\xEE\x80\x80", "InvalidHexCharacter { c: '\\u{e000}', index: 1 }"},      // private use
      {"0\xFF", "InvalidHexCharacter { c: '\\xff', index: 1 }"},
      {"0\xC3", "InvalidHexCharacter { c: '\\xc3', index: 1 }"},
      {"\xED\xA0\x80" "0", "InvalidHexCharacter { c: '\\xed', index: 0 }"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_header_blob(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.description;
    EXPECT_EQ(decoded.error().debug_description(), c.description);
  }
}

// Whatever byte stops the decoding, the description is printable UTF-8 without
// control characters, so it is safe to write to the console.
TEST(HexDecodeError, DescriptionNeverCarriesControlBytes) {
  // Each of the 256 byte values is tried at index 1, alone and followed by each tail, so
  // multi-byte sequences of several lengths are covered.
  const std::string tails[] = {"", "\x80", "\xBF\xBF", "\x9F\xBF", "\xA0\x80\x80", "\x80\x80\x80"};
  for (int b = 0; b < 256; ++b) {
    for (const auto& tail : tails) {
      std::string text = "0"s + static_cast<char>(b) + tail;
      // Padding to an even length skips the OddLength check, so the character path is what gets
      // exercised.
      if (text.size() % 2) text += '0';
      const auto decoded = decode_header_blob(text);
      // Texts that decode, such as a hex digit with an empty tail, have no error to describe.
      if (decoded) continue;
      const std::string d = decoded.error().debug_description();
      // Every byte must be at least 0x20 and not 0x7F. Bytes of 0x80 and above may appear as part
      // of UTF-8 characters.
      for (unsigned char ch : d) EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << b;
      // nlohmann-json's strict writer throws on bytes that are not UTF-8.
      EXPECT_NO_THROW((void)nlohmann::json(d).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict))
          << "not UTF-8 for byte " << b;
    }
  }
}

}  // namespace
}  // namespace tavren::rpc
