// The basic URL parser's state machine, the URL serializer and the URL API's getters.
#include "platform/url.h"

#include <array>
#include <cstddef>
#include <utility>

#include "platform/url_internal.h"

namespace tavren::platform {

using namespace url_detail;

namespace {

// Scheme names the parser treats as special, each with its default port; file's -1 means it has no
// default port, so default_port returns null for it.
constexpr std::array<std::pair<std::string_view, int>, 6> SPECIAL_SCHEMES{
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// Exact, case-sensitive match: the parser lower-cases the scheme before storing it, so "HTTP:" is
// already "http" when this runs.
bool is_special_scheme(std::string_view scheme) {
  for (const auto& [name, port] : SPECIAL_SCHEMES) {
    if (name == scheme) return true;
  }
  return false;
}

// Only a non-negative table entry yields a port, e.g. "https" gives 443, while "file" and any
// unlisted scheme give null.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : SPECIAL_SCHEMES) {
    if (name == scheme && port >= 0) return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

// Every code point up to U+0020 inclusive; parse_url trims these from both ends of the input.
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// Exactly two code points, an ASCII letter then ':' or '|'; the template lets it test std::string,
// std::u32string and their views alike.
template <typename Text>
bool is_windows_drive_letter(const Text& text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// The normalized form accepts only ':', so "C|" is a drive letter but not a normalized one.
bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// "C:" alone, "C:/x", "C:\\x", "C:?q" and "C:#f" qualify; "C:x" and "C:" followed by any other
// code point do not.
bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char32_t third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only text is lower-cased, so lower must already be lower-case ASCII, e.g. "%2E" matches "%2e".
bool equals_ascii_case_insensitive(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lowercase(static_cast<unsigned char>(text[i])) !=
        static_cast<unsigned char>(lower[i])) {
      return false;
    }
  }
  return true;
}

// Percent-encoded dots count too, in either case, so "%2E" is a single-dot segment.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ascii_case_insensitive(segment, "%2e");
}

// Accepts "..", ".%2e", "%2e." and "%2e%2e", each in any ASCII case.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") ||
         equals_ascii_case_insensitive(segment, "%2e%2e");
}

UrlError error(const char* description) { return UrlError{description}; }

}  // namespace

namespace detail {

// Single-use parser: run() walks input_ once and fills url_ from it and from base_, which may be
// null but must stay alive until run() returns.
class UrlParser {
 public:
  UrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, UrlError> run();

 private:
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // One step of the state machine on c; an error value ends the parse.
  std::optional<UrlError> step(char32_t c);

  // Out-of-range indices, including the -1 left by a restart, read as EOF_CODE_POINT instead of
  // touching memory.
  char32_t at(std::ptrdiff_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < input_.size() ? input_[index]
                                                                         : EOF_CODE_POINT;
  }
  // Peeks one code point past the current one without moving pointer_.
  bool remaining_starts_with(char32_t c) const { return at(pointer_ + 1) == c; }
  // Needs pointer_ in [0, size]; at the end it yields an empty view.
  std::u32string_view from_pointer() const {
    return std::u32string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }
  // Re-evaluated on each call because scheme_ can change during the parse, for instance when
  // Relative copies the base's scheme.
  bool special() const { return is_special_scheme(url_.scheme_); }
  void shorten_path();
  void set_host(Host host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.serialized);
  }
  // Needs a non-null base_; copies credentials, host and port but not path or query.
  void copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::u32string buffer_;  // code points: scheme, authority, host, port and query
  std::string segment_;    // the path segment being built, already percent-encoded
  // Set after the first '@' in the authority; a later '@' then joins what came before into the
  // credentials.
  bool at_sign_seen_ = false;
  // While inside "[...]", ':' belongs to an IPv6 address and does not start a port.
  bool inside_brackets_ = false;
  // Once the first ':' of the userinfo is seen, every later code point, even after another '@',
  // goes to the password.
  bool password_token_seen_ = false;
  // Signed so a state can set it to -1 to restart at index 0; states re-read a code point by
  // decrementing it before run() increments it.
  std::ptrdiff_t pointer_ = 0;
};

void UrlParser::shorten_path() {
  std::vector<std::string>& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

// EOF is fed once pointer_ reaches input_.size(), and again each time a state steps back from it;
// the loop ends only after a step at EOF leaves pointer_ at or past the end.
std::expected<Url, UrlError> UrlParser::run() {
  for (pointer_ = 0;; ++pointer_) {
    if (std::optional<UrlError> failure = step(at(pointer_)))
      return std::unexpected(std::move(*failure));
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  // href_ is computed once here; operator== compares records by this string.
  url_.href_ = url_.serialize(false, false);
  return std::move(url_);
}

std::optional<UrlError> UrlParser::step(char32_t c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(ascii_lowercase(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        // Leaves the first code point unconsumed so NoScheme sees it again.
        --pointer_;
      }
      break;

    case State::Scheme:
      if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
        buffer_.push_back(ascii_lowercase(c));
      } else if (c == ':') {
        url_.scheme_ = utf8_encode(buffer_);
        buffer_.clear();
        // A same-scheme base lets "http:foo" against an http base resolve relatively; a
        // non-special scheme followed by '/' skips that slash here, and anything else, as in
        // "mailto:x", becomes an opaque path.
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::PathOrAuthority;
          ++pointer_;
        } else {
          url_.has_opaque_path_ = true;
          state_ = State::OpaquePath;
        }
      } else {
        // Not a scheme after all: read the whole input again as a relative reference.
        buffer_.clear();
        state_ = State::NoScheme;
        // Reached also at EOF when no ':' appears, so "abc" is parsed from its start as a relative
        // reference.
        pointer_ = -1;
      }
      break;

    case State::NoScheme:
      if (base_ == nullptr) return error("relative URL without a base");
      // A base with an opaque path accepts only a fragment-only reference, e.g. "#f" against
      // "mailto:x"; that '#' is consumed here without a rewind.
      if (base_->has_opaque_path_ && c != '#') {
        return error("relative URL with a cannot-be-a-base base");
      }
      if (base_->has_opaque_path_) {
        url_.scheme_ = base_->scheme_;
        url_.has_opaque_path_ = true;
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_.emplace();
        state_ = State::Fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::Relative;
        --pointer_;
      } else {
        state_ = State::File;
        --pointer_;
      }
      break;

    case State::SpecialRelativeOrAuthority:
      // Both slashes of "//" are skipped: one by this increment, one by the loop's.
      if (c == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::Relative;
        --pointer_;
      }
      break;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --pointer_;
      }
      break;

    case State::Relative:
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        copy_base_authority();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::Fragment;
        } else if (c != EOF_CODE_POINT) {
          url_.query_.reset();
          shorten_path();
          state_ = State::Path;
          --pointer_;
        }
      }
      break;

    case State::RelativeSlash:
      // Special schemes treat '\\' like '/'; any other second code point means an absolute path on
      // the base's authority, e.g. "/x" gives path ["x"].
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_base_authority();
        state_ = State::Path;
        --pointer_;
      }
      break;

    case State::SpecialAuthoritySlashes:
      if (c == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        // Missing slashes are tolerated, so "http:example.com" still reaches the authority.
        state_ = State::SpecialAuthorityIgnoreSlashes;
        --pointer_;
      }
      break;

    case State::SpecialAuthorityIgnoreSlashes:
      // Any run of '/' and '\\' is skipped before the authority.
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --pointer_;
      }
      break;

    case State::Authority:
      if (c == '@') {
        // Only text after the last '@' stays for the host; the "%40" prefix keeps the earlier '@'
        // in the credentials, so "a@b@c" has host "c".
        if (at_sign_seen_) buffer_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t code_point : buffer_) {
          if (code_point == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, code_point,
                                 EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' ||
                 (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return error("empty host");
        // Rewinds to just before the host text so Host re-reads it: with buffer "ex.com" and
        // pointer_ at '/', it moves back 7 and the loop lands on 'e'.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_.push_back(c);
      }
      break;

    case State::Host:
      // An empty hostname before ':' fails even for non-special schemes.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return error("empty host");
        std::expected<Host, UrlError> host = parse_host(buffer_, !special());
        if (!host) return std::move(host.error());
        set_host(std::move(*host));
        buffer_.clear();
        state_ = State::Port;
      } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' ||
                 (special() && c == '\\')) {
        // Steps back so PathStart sees the terminator; non-special schemes may have an empty host,
        // which parse_host returns as HostKind::Empty.
        --pointer_;
        if (special() && buffer_.empty()) return error("empty host");
        std::expected<Host, UrlError> host = parse_host(buffer_, !special());
        if (!host) return std::move(host.error());
        set_host(std::move(*host));
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(c);
      }
      break;

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_.push_back(c);
      } else if (c == EOF_CODE_POINT || c == '/' || c == '?' || c == '#' ||
                 (special() && c == '\\')) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char32_t digit : buffer_) {
            // Checked after each digit, so any value above 65535 stops the parse early, e.g.
            // "65536".
            port = port * 10 + (digit - '0');
            if (port > 0xFFFF) return error("invalid port number");
          }
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
      } else {
        return error("invalid port number");
      }
      break;

    case State::File:
      url_.scheme_ = "file";
      url_.host_kind_ = Url::HostKind::Empty;
      url_.host_.clear();
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ != nullptr && base_->scheme_ == "file") {
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::Fragment;
        } else if (c != EOF_CODE_POINT) {
          url_.query_.reset();
          // A reference starting with a drive letter replaces the base's whole path instead of its
          // last segment only.
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::Path;
          --pointer_;
        }
      } else {
        state_ = State::Path;
        --pointer_;
      }
      break;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::Path;
        --pointer_;
      }
      break;

    case State::FileHost:
      if (c == EOF_CODE_POINT || c == '/' || c == '\\' || c == '?' || c == '#') {
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // "file://C|/": the drive letter is the first path segment, not a host.
          segment_ = utf8_encode(buffer_);
          buffer_.clear();
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host_kind_ = Url::HostKind::Empty;
          url_.host_.clear();
          state_ = State::PathStart;
        } else {
          std::expected<Host, UrlError> host = parse_host(buffer_, !special());
          if (!host) return std::move(host.error());
          if (host->kind == Url::HostKind::Domain && host->serialized == "localhost") {
            host = Host{Url::HostKind::Empty, {}};
          }
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(c);
      }
      break;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        // Special schemes consume one leading '/' or '\\' here; any other code point is re-read as
        // the start of a segment.
        if (c != '/' && c != '\\') --pointer_;
      } else if (c == '?') {
        url_.query_.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_.emplace();
        state_ = State::Fragment;
      } else if (c != EOF_CODE_POINT) {
        state_ = State::Path;
        if (c != '/') --pointer_;
      }
      break;

    case State::Path: {
      const bool slash = c == '/' || (special() && c == '\\');
      if (c == EOF_CODE_POINT || slash || c == '?' || c == '#') {
        // ".." drops a segment and "." adds none; when not followed by a slash either one leaves
        // an empty segment, so "/a/.." gives "/" and "/a/." gives "/a/".
        if (is_double_dot_segment(segment_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot_segment(segment_)) {
          if (!slash) url_.path_.emplace_back();
        } else {
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(segment_)) {
            segment_[1] = ':';
          }
          url_.path_.push_back(std::move(segment_));
        }
        segment_.clear();
        if (c == '?') {
          url_.query_.emplace();
          state_ = State::Query;
        }
        if (c == '#') {
          url_.fragment_.emplace();
          state_ = State::Fragment;
        }
      } else {
        append_percent_encoded(segment_, c, EncodeSet::Path);
      }
      break;
    }

    case State::OpaquePath:
      if (c == '?') {
        url_.query_.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_.emplace();
        state_ = State::Fragment;
      } else if (c == ' ') {
        // A space that would end the path when serialized is kept visible as %20.
        const char32_t next = at(pointer_ + 1);
        url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != EOF_CODE_POINT) {
        append_percent_encoded(url_.opaque_path_, c, EncodeSet::C0Control);
      }
      break;

    case State::Query:
      // UTF-8 needs no buffering: each code point encodes on its own.
      if (c == '#') {
        url_.fragment_.emplace();
        state_ = State::Fragment;
      } else if (c != EOF_CODE_POINT) {
        // Entering Query always engages query_, which this dereference relies on.
        append_percent_encoded(*url_.query_, c,
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      }
      break;

    case State::Fragment:
      // Entering Fragment always engages fragment_, which this dereference relies on.
      if (c != EOF_CODE_POINT) append_percent_encoded(*url_.fragment_, c, EncodeSet::Fragment);
      break;
  }
  return std::nullopt;
}

}  // namespace detail

// Invalid UTF-8 decodes to U+FFFD before any parsing.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url* base) {
  std::u32string code_points = utf8_decode(input);
  std::size_t begin = 0;
  std::size_t end = code_points.size();
  while (begin < end && is_c0_control_or_space(code_points[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(code_points[end - 1])) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_ascii_tab_or_newline(code_points[i])) cleaned.push_back(code_points[i]);
  }
  return detail::UrlParser(std::move(cleaned), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Each segment is preceded by '/', so ["a", ""] gives "/a/" and an empty path gives "".
std::string Url::pathname() const {
  if (has_opaque_path_) return opaque_path_;
  std::string output;
  for (const std::string& segment : path_) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  // The view refers to query_ and is valid only while this Url lives.
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

std::string Url::serialize(bool exclude_fragment, bool exclude_credentials) const {
  std::string output = scheme_ + ":";
  if (has_host()) {
    output += "//";
    if (includes_credentials() && !exclude_credentials) {
      output += username_;
      // The ':' appears only with a non-empty password, while the '@' is written whenever there is
      // a username or a password.
      if (!password_.empty()) {
        output.push_back(':');
        output += password_;
      }
      output.push_back('@');
    }
    output += host_;
    if (port_) {
      output.push_back(':');
      output += std::to_string(*port_);
    }
  }
  // Applies only without a host and with a path of more than one segment whose first is empty,
  // i.e. a path starting "//".
  if (!has_host() && !has_opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
    output += "/.";
  }
  output += pathname();
  if (query_) {
    output.push_back('?');
    output += *query_;
  }
  if (!exclude_fragment && fragment_) {
    output.push_back('#');
    output += *fragment_;
  }
  return output;
}

std::string Url::href_without_fragment() const { return serialize(true, false); }

std::string Url::href_without_credentials() const { return serialize(false, true); }

std::string Url::host() const {
  if (!has_host()) return {};
  std::string output = host_;
  if (port_) {
    output.push_back(':');
    output += std::to_string(*port_);
  }
  return output;
}

std::string Url::port_string() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  // An empty query and a missing one both give "", unlike query(), which tells them apart.
  if (!query_ || query_->empty()) return {};
  return std::string("?").append(*query_);
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return {};
  return std::string("#").append(*fragment_);
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const std::expected<Url, UrlError> path_url = parse_url(pathname());
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  if (is_special() && scheme_ != "file") return std::string(scheme_).append("://").append(host());
  return "null";
}

}  // namespace tavren::platform
