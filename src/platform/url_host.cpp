// Host parsing: domains (through ICU's UTS #46 ToASCII), IPv4 in all its number forms, IPv6 and
// opaque hosts, each with its serialization.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url_internal.h"

namespace tavren::platform::url_detail {
namespace {

UrlError error(const char* description) { return UrlError{description}; }

// The sv literal keeps its embedded NUL, so U+0000 is forbidden as well.
bool is_forbidden_host_code_point(char32_t c) {
  using namespace std::string_view_literals;
  return U"\0\t\n\r #/:<>?@[\\]^|"sv.find(c) != std::u32string_view::npos;
}

// Domains additionally forbid all C0 controls, '%' and DEL.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ------------------------------------------------------------------------------------

struct Ipv4Number {
  std::uint64_t value;  // saturates far above 2^32, which is enough to reject any part
  // False for an empty part or a digit outside the radix.
  bool ok;
};

Ipv4Number parse_ipv4_number(std::string_view input) {
  if (input.empty()) return {0, false};
  unsigned radix = 10;
  // "0x"/"0X" selects hex and a leading '0' followed by more code points selects octal: "0x" alone
  // is 0, "010" is 8, "09" fails and a lone "0" is decimal 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return {0, true};
  std::uint64_t value = 0;
  for (char ch : input) {
    const char32_t c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && unsigned(c - '0') < radix) {
      digit = unsigned(c - '0');
    } else {
      return {0, false};
    }
    value = value * radix + digit;
    // Saturating keeps long digit strings from overflowing; any saturated value exceeds every
    // limit parse_ipv4 allows.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return {value, true};
}

// Always returns at least one part: "" gives [""] and "a." gives ["a", ""].
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing empty label is ignored, so "1.2.3.4." counts; "" and "." do not end in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-decimal last label counts even when invalid, so "example.09" goes to parse_ipv4 and
  // fails as an IPv4 address instead of being kept as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).ok;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const Ipv4Number n = parse_ipv4_number(part);
    if (!n.ok) return std::nullopt;
    numbers.push_back(n.value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes left over: one part may reach 2^32 - 1 and four parts limit it
  // to 255.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Dotted decimal with the most significant byte first.
std::string serialize_ipv4(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets; compress holds the piece index where "::" stood.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  auto c = [&]() { return pointer < input.size() ? input[pointer] : EOF_CODE_POINT; };
  auto remaining_starts_with = [&](char32_t x) {
    return pointer + 1 < input.size() && input[pointer + 1] == x;
  };

  // A leading ':' must begin "::"; a single leading colon fails.
  if (c() == ':') {
    if (!remaining_starts_with(':')) return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (c() != EOF_CODE_POINT) {
    if (piece_index == 8) return std::nullopt;
    // A ':' here means "::" in mid-address, because a single separator colon after a piece is
    // consumed below; a second "::" fails.
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth, as in "12345::", fails below since it is neither
    // '.', ':' nor EOF.
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + hex_value(c());
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      // A '.' makes the digits just read the start of an embedded IPv4 address, so they are
      // re-read as decimal; it must begin no later than piece 6 because it fills two pieces.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c() != EOF_CODE_POINT) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c())) return std::nullopt;
        while (is_ascii_digit(c())) {
          const unsigned number = c() - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++pointer;
      // A trailing single colon, as in "1:", fails.
      if (c() == EOF_CODE_POINT) return std::nullopt;
    } else if (c() != EOF_CODE_POINT) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after "::" to the end: "1::2" has pieces [1, 2] and compress 1, and one swap
  // yields [1, 0, 0, 0, 0, 0, 0, 2].
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Finds the first longest run of at least two zero pieces; ties keep the earlier run and a lone
// zero is never compressed, e.g. [1, 0, 0, 2, 0, 0, 0, 3] gives 4.
std::optional<int> ipv6_compressed_piece_index(const Ipv6& address) {
  std::optional<int> longest_index;
  int longest_size = 1;
  std::optional<int> found_index;
  int found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  if (found_size > longest_size) return found_index;
  return longest_index;
}

// Lower-case hex without leading zeros, the compressed run written as "::": [1, 0, 0, 0, 0, 0, 0,
// 2] gives "[1::2]" and all zeros give "[::]".
std::string serialize_ipv6(const Ipv6& address) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string output = "[";
  const std::optional<int> compress = ipv6_compressed_piece_index(address);
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // Away from index 0 the previous piece already wrote one ':', so a single ':' completes
      // "::".
      output += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are skipped except the last, so piece 0 still prints "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      output.push_back(HEX[digit]);
    }
    if (i != 7) output.push_back(':');
  }
  output.push_back(']');
  return output;
}

// ---- domains ---------------------------------------------------------------------------------

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One immutable UTS #46 processor for the process; ICU allows concurrent use of it.
const UIDNA* uts46() {
  // Built once on first use; if ICU fails to open it the pointer stays null and every non-ASCII
  // domain is then rejected.
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// Error bits that UTS #46 reports only under CheckHyphens or VerifyDnsLength, both off here.
constexpr std::uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Unicode ToASCII with CheckHyphens, UseSTD3ASCIIRules, Transitional_Processing and
// VerifyDnsLength false, CheckBidi and CheckJoiners true.
std::optional<std::string> unicode_to_ascii(std::u32string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::nullopt;
  const std::string name = utf8_encode(domain);
  // Sized with headroom first; on overflow ICU reports the needed length and the call is repeated
  // once with that room.
  std::string output(name.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, name.data(), static_cast<int32_t>(name.size()), output.data(),
                               static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // A failed call or any error bit outside the ignored set rejects the domain.
    if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0) return std::nullopt;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }
  return std::nullopt;
}

std::expected<std::string, UrlError> domain_to_ascii(std::u32string_view domain) {
  std::string result;
  bool ascii = true;
  for (char32_t c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    // All-ASCII names are kept (lower-cased) whatever ToASCII would say about them: the web
    // depends on names such as "xn--invalid" resolving as written.
    for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lowercase(c)));
  } else {
    std::optional<std::string> converted = unicode_to_ascii(domain);
    if (!converted) return std::unexpected(error("invalid international domain name"));
    result = std::move(*converted);
  }
  // Checked after conversion too, so a name that maps to nothing fails as an empty host.
  if (result.empty()) return std::unexpected(error("empty host"));
  for (char ch : result) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) return std::unexpected(error("invalid international domain name"));
    // Catches forbidden code points in both paths, e.g. a space in "exa mple.com".
    if (is_forbidden_domain_code_point(c))
      return std::unexpected(error("invalid domain character"));
  }
  return result;
}

// Empty input gives HostKind::Empty; unlike domains, '%' is allowed, and other code points go
// through the C0Control encode set.
std::expected<Host, UrlError> parse_opaque_host(std::u32string_view input) {
  Host host{input.empty() ? Url::HostKind::Empty : Url::HostKind::Opaque, {}};
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::unexpected(error("invalid domain character"));
    append_percent_encoded(host.serialized, c, EncodeSet::C0Control);
  }
  return host;
}

}  // namespace

std::expected<Host, UrlError> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" followed by anything not ending in ']' fails before the address is examined.
    if (input.back() != ']' || input.size() < 2)
      return std::unexpected(error("invalid IPv6 address"));
    const std::optional<Ipv6> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(error("invalid IPv6 address"));
    return Host{Url::HostKind::Ipv6, serialize_ipv6(*address)};
  }
  // Non-special schemes skip percent-decoding, IDNA and IPv4 recognition.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(error("empty host"));

  // Percent-decoding comes first, so "%41.com" becomes "a.com" after lower-casing.
  const std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
  std::expected<std::string, UrlError> ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::unexpected(std::move(ascii_domain.error()));
  if (ends_in_a_number(*ascii_domain)) {
    const std::optional<std::uint32_t> ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::unexpected(error("invalid IPv4 address"));
    return Host{Url::HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{Url::HostKind::Domain, std::move(*ascii_domain)};
}

}  // namespace tavren::platform::url_detail
