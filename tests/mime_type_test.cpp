#include "platform/mime_type.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavren::platform {
namespace {

// Each input parsed and serialized again; nullopt where parsing must fail.
TEST(ParseMimeType, SerializedForms) {
  struct Case {
    std::string input;
    std::optional<std::string> serialized;
  } cases[] = {
      {"text/html;charset=gbk", "text/html;charset=gbk"},
      // Type, subtype and parameter names are lower-cased; values are kept as given.
      {"TEXT/HTML;CHARSET=GBK", "text/html;charset=GBK"},
      {"*/*", "*/*"},
      // Leading and trailing HTTP whitespace goes, and so does whitespace after the subtype.
      {" \t\r\ntext/html \t;charset=gbk\n", "text/html;charset=gbk"},
      {"text/html; \t charset=gbk", "text/html;charset=gbk"},
      // The first occurrence of a parameter wins.
      {"text/html;charset=gbk;charset=windows-1255", "text/html;charset=gbk"},
      {"text/html;charset=();charset=GBK", "text/html;charset=\"()\""},
      {"text/html;x=(;charset=gbk", "text/html;x=\"(\";charset=gbk"},
      // Quoted values: unescaped; what follows the closing quote up to ";" is dropped.
      {"text/html;charset=\"gbk\"", "text/html;charset=gbk"},
      {"text/html;charset=\"gbk", "text/html;charset=gbk"},
      {"text/html;charset=\"shift_jis\"iso-2022-jp", "text/html;charset=shift_jis"},
      {"text/html;charset=\"gb;k\";a=b", "text/html;charset=\"gb;k\";a=b"},
      {"text/html;a=\"b\" x;c=d", "text/html;a=b;c=d"},
      {"text/html;a=\"\\\"b\\\"\"", "text/html;a=\"\\\"b\\\"\""},
      {"text/html;a=\"b\\\\c\"", "text/html;a=\"b\\\\c\""},
      {"text/html;a=\"b\\c\"", "text/html;a=bc"},
      {"text/html;a=\"b\\", "text/html;a=\"b\\\\\""},
      {"text/html;a=\"x\ty\"", "text/html;a=\"x\ty\""},
      // A quoted empty value is kept; an unquoted one is not.
      {"text/html;charset=\"\"", "text/html;charset=\"\""},
      {"text/html;charset=", "text/html"},
      {"text/html;charset= \t", "text/html"},
      // Whitespace before an unquoted value is part of it, whitespace after is not.
      {"text/html;charset= gbk", "text/html;charset=\" gbk\""},
      {"text/html;a=b \t;c=d", "text/html;a=b;c=d"},
      // Names that are empty, hold whitespace or lack a value are skipped.
      {"text/html;charset =gbk", "text/html"},
      {"text/html;=gbk", "text/html"},
      {"text/html;charset;foo=bar", "text/html;foo=bar"},
      {"text/html;charset", "text/html"},
      {"text/html;;;;charset=gbk;", "text/html;charset=gbk"},
      {"text/html;", "text/html"},
      {"text/html;charset='gbk'", "text/html;charset='gbk'"},
      // Values may carry bytes 0x80 to 0xFF but no control characters.
      {"text/html;charset=\xE9t\xE9", "text/html;charset=\"\xE9t\xE9\""},
      {"text/html;charset=a\x7F", "text/html"},
      {"text/html;charset=\"a\x01\"", "text/html"},
      // Failures: no slash, an empty or non-token type or subtype.
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"text", std::nullopt},
      {"text/", std::nullopt},
      {"text/;charset=gbk", std::nullopt},
      {"/html", std::nullopt},
      {"te xt/html", std::nullopt},
      {"text /html", std::nullopt},
      {"text/ht ml", std::nullopt},
      {"text/html(", std::nullopt},
      {"\xE9/html", std::nullopt},
      {"text/html\f", std::nullopt},  // form feed is not HTTP whitespace
      {"\ftext/html", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto mime = parse_mime_type(c.input);
    if (!c.serialized) {
      EXPECT_FALSE(mime) << "input: " << c.input << " parsed as " << mime->serialize();
      continue;
    }
    ASSERT_TRUE(mime) << "input: " << c.input;
    EXPECT_EQ(mime->serialize(), *c.serialized) << "input: " << c.input;
    // The serialization reads back as the same record.
    EXPECT_EQ(parse_mime_type(mime->serialize()), mime) << "input: " << c.input;
  }
}

TEST(ParseMimeType, RecordFields) {
  const auto mime = parse_mime_type("Application/JSON; Charset=\"UTF-8\"; q=1");
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->type, "application");
  EXPECT_EQ(mime->subtype, "json");
  EXPECT_EQ(mime->essence(), "application/json");
  ASSERT_EQ(mime->parameters.size(), 2u);
  EXPECT_EQ(mime->parameters[0].first, "charset");
  EXPECT_EQ(mime->parameter("charset"), "UTF-8");
  EXPECT_EQ(mime->parameter("q"), "1");
  EXPECT_EQ(mime->parameter("Charset"), std::nullopt);  // names are looked up in lower case
  EXPECT_EQ(mime->parameter("boundary"), std::nullopt);
}

}  // namespace
}  // namespace tavren::platform
