// A second, independent reading of the node's records for tests and fuzz targets:
// nlohmann-json's SAX parser (its own lexer and grammar) with the record rules
// written again on top of its events. The product's reader must agree with it.
//
// Where nlohmann-json itself departs from RFC 8259 the oracle either corrects it or
// answers Unknown:
//   - it skips a leading byte-order mark and stops at a NUL byte: both are not
//     JSON, so such bodies are rejected here before nlohmann sees them;
//   - it fails on a number beyond the range of a double (1e400, 400 digits) and on
//     a lone surrogate escape, both of which the grammar allows in a skipped
//     member: Unknown.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rpc/records.h"

namespace tavren::rpc::oracle {

enum class Verdict { Accept, Reject, Unknown };

template <class Record>
struct Result {
  Verdict verdict = Verdict::Reject;
  Record record{};
};

namespace detail {

enum class Kind { Text, U64, U32 };
using Value = std::variant<std::string, std::uint64_t>;

template <std::size_t N>
class RecordSax {
 public:
  using json = nlohmann::json;

  explicit RecordSax(const std::array<std::pair<std::string_view, Kind>, N>& fields) : fields_(fields) {}

  bool null() { return scalar(std::nullopt); }
  bool boolean(bool) { return scalar(std::nullopt); }
  bool number_integer(json::number_integer_t) { return scalar(std::nullopt); }  // negative
  bool number_unsigned(json::number_unsigned_t v) { return scalar(Value{std::uint64_t{v}}); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(std::nullopt); }
  bool string(json::string_t& s) { return scalar(Value{s}); }
  bool binary(json::binary_t&) { return broken(); }

  bool start_object(std::size_t) { return open(Top::Object); }
  bool start_array(std::size_t) { return open(Top::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    if (depth_ != 1) return true;
    pending_ = -1;
    for (std::size_t i = 0; i < N; ++i) {
      if (fields_[i].first == k) {
        if (claimed_[i]) return broken();  // repeated field
        claimed_[i] = true;
        pending_ = static_cast<int>(i);
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    const std::string what = ex.what();
    unknown_ = ex.id == 406 || what.find("surrogate") != std::string::npos;
    return false;
  }

  bool rule_broken = false;
  bool unknown_ = false;
  std::array<std::optional<Value>, N> values{};

 private:
  enum class Top { None, Object, Array };

  bool broken() {
    rule_broken = true;
    return false;
  }

  // A value directly inside the record (or the record itself when depth is 0).
  // `v` is empty for values no field can take.
  bool scalar(std::optional<Value> v) {
    if (depth_ == 0) return broken();  // the body is a bare scalar
    if (depth_ != 1) return true;
    std::size_t index = 0;
    if (top_ == Top::Object) {
      if (pending_ < 0) return true;  // unknown member
      index = static_cast<std::size_t>(pending_);
    } else {
      if (next_ >= N) return broken();  // too many values
      index = next_++;
    }
    if (!v || !fits(fields_[index].second, *v)) return broken();
    values[index] = std::move(*v);
    return true;
  }

  static bool fits(Kind kind, const Value& v) {
    switch (kind) {
      case Kind::Text:
        return std::holds_alternative<std::string>(v);
      case Kind::U64:
        return std::holds_alternative<std::uint64_t>(v);
      case Kind::U32:
        return std::holds_alternative<std::uint64_t>(v) &&
               std::get<std::uint64_t>(v) <= std::numeric_limits<std::uint32_t>::max();
    }
    return false;
  }

  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (!scalar(std::nullopt)) {
      return false;
    }
    if (++depth_ > MAX_JSON_DEPTH) return broken();
    return true;
  }

  bool close() {
    if (--depth_ != 0) return true;
    for (const auto& v : values) {
      if (!v) return broken();  // a missing field (or, for arrays, too few values)
    }
    return true;
  }

  const std::array<std::pair<std::string_view, Kind>, N>& fields_;
  std::size_t depth_ = 0;
  Top top_ = Top::None;
  int pending_ = -1;
  std::array<bool, N> claimed_{};
  std::size_t next_ = 0;
};

template <std::size_t N>
Verdict run(std::string_view body, RecordSax<N>& sax) {
  if (body.starts_with("\xEF\xBB\xBF") || body.find('\0') != std::string_view::npos) {
    return Verdict::Reject;
  }
  if (nlohmann::json::sax_parse(body, &sax, nlohmann::json::input_format_t::json, true)) {
    return Verdict::Accept;
  }
  return sax.unknown_ && !sax.rule_broken ? Verdict::Unknown : Verdict::Reject;
}

inline const std::string& text(const std::optional<Value>& v) { return std::get<std::string>(*v); }
inline std::uint64_t number(const std::optional<Value>& v) { return std::get<std::uint64_t>(*v); }

}  // namespace detail

inline Result<MiningWorkResponse> read_work(std::string_view body) {
  using detail::Kind;
  static const std::array<std::pair<std::string_view, Kind>, 6> fields{{
      {"job_id", Kind::Text},
      {"height", Kind::U64},
      {"target_bits", Kind::U32},
      {"header_blob_hex", Kind::Text},
      {"expected_reward", Kind::U64},
      {"coinbase_blinding_hex", Kind::Text},
  }};
  detail::RecordSax<6> sax(fields);
  Result<MiningWorkResponse> result;
  result.verdict = detail::run(body, sax);
  if (result.verdict == Verdict::Accept) {
    const auto& v = sax.values;
    result.record = {detail::text(v[0]), detail::number(v[1]), static_cast<std::uint32_t>(detail::number(v[2])),
                     detail::text(v[3]), detail::number(v[4]), detail::text(v[5])};
  }
  return result;
}

inline Result<MiningSubmitResponse> read_submit(std::string_view body) {
  using detail::Kind;
  static const std::array<std::pair<std::string_view, Kind>, 2> fields{{
      {"status", Kind::Text},
      {"block_hash", Kind::Text},
  }};
  detail::RecordSax<2> sax(fields);
  Result<MiningSubmitResponse> result;
  result.verdict = detail::run(body, sax);
  if (result.verdict == Verdict::Accept) {
    result.record = {detail::text(sax.values[0]), detail::text(sax.values[1])};
  }
  return result;
}

}  // namespace tavren::rpc::oracle
