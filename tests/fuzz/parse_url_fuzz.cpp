// Any bytes as a URL, alone or against a base: "INPUT" or "INPUT\nBASE" (split at the first
// line feed, which the parser would strip from INPUT anyway). Checks what must hold for every
// URL record:
//   - the href and every getter's value are printable ASCII;
//   - the href is what the getters spell out (scheme, credentials, host, path, query, fragment);
//   - the href parses again, alone and against the base, to the same href (the serializer and
//     the parser agree, so a URL survives being written out and read back);
//   - the form-urlencoded query reads back the same after serializing it.
// The inputs this target saves are compared with whatwg-url by scripts/fuzz-url-diff.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace {

using tavren::platform::parse_form_urlencoded;
using tavren::platform::parse_url;
using tavren::platform::serialize_form_urlencoded;
using tavren::platform::Url;

// Bytes outside printable ASCII as \xNN, so that a NUL or a line feed shows.
void print_escaped(const char* label, std::string_view text) {
  std::fprintf(stderr, "  %s: ", label);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", c);
    }
  }
  std::fputc('\n', stderr);
}

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\n", what);
  print_escaped("input", input);
  print_escaped("detail", detail);
  std::abort();
}

bool printable_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The URL serializer in terms of the URL API's getters.
std::string spell_out(const Url& url) {
  std::string href = url.protocol();
  const std::string path = url.pathname();
  if (url.has_host()) {
    href += "//";
    if (url.includes_credentials()) {
      href += url.username();
      if (!url.password().empty()) href += ":" + std::string(url.password());
      href += "@";
    }
    href += url.host();
  } else if (!url.has_opaque_path() && path.starts_with("//")) {
    href += "/.";
  }
  href += path;
  // search and hash read "" for an empty query or fragment; the href keeps "?" and "#".
  if (const auto query = url.query()) href += "?" + std::string(*query);
  if (const auto fragment = url.fragment()) href += "#" + std::string(*fragment);
  return href;
}

void check_record(const Url& url, std::string_view input) {
  const std::string& href = url.href();
  for (const std::string& part :
       {href, url.protocol(), std::string(url.username()), std::string(url.password()), url.host(),
        url.hostname(), url.port_string(), url.pathname(), url.search(), url.hash(), url.origin(),
        url.href_without_fragment(), url.href_without_credentials()}) {
    if (!printable_ascii(part)) fail("a component is not printable ASCII", input, part);
  }
  if (spell_out(url) != href) fail("the getters do not spell out the href", input, href);
  const std::string fragment = url.fragment() ? "#" + std::string(*url.fragment()) : "";
  if (url.href_without_fragment() + fragment != href) fail("href without fragment", input, href);
  if (url.search() != (url.query().value_or("").empty() ? "" : "?" + std::string(*url.query())) ||
      url.hash() != (fragment.size() > 1 ? fragment : "")) {
    fail("search or hash", input, href);
  }
  if (!url.has_host() && (url.includes_credentials() || url.port())) {
    fail("credentials or a port without a host", input, href);
  }
  if (url.port() && url.port_string() != std::to_string(*url.port())) fail("port", input, href);

  const auto again = parse_url(href);
  if (!again) fail("the href does not parse again", input, href);
  if (again->href() != href) fail("the href reads back differently", input, again->href());

  if (const auto query = url.query()) {
    const auto tuples = parse_form_urlencoded(*query);
    if (parse_form_urlencoded(serialize_form_urlencoded(tuples)) != tuples) {
      fail("the query's form data does not survive serializing", input, *query);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  const std::string_view input = text.substr(0, newline);

  if (newline == std::string_view::npos) {
    if (const auto url = parse_url(input)) {
      check_record(*url, input);
    } else if (url.error().description.empty()) {
      fail("a failure without a description", input);
    }
    return 0;
  }

  const std::string_view base_text = text.substr(newline + 1);
  const auto base = parse_url(base_text);
  if (!base) return 0;
  check_record(*base, base_text);
  const auto url = parse_url(input, &*base);
  if (!url) {
    if (url.error().description.empty()) fail("a failure without a description", input);
    return 0;
  }
  check_record(*url, input);
  // A serialized URL is absolute: the base no longer matters.
  const auto against_base = parse_url(url->href(), &*base);
  if (!against_base || against_base->href() != url->href()) {
    fail("the href reads back differently against the base", input, url->href());
  }
  return 0;
}
