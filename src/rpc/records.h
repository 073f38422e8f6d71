// The JSON records exchanged with the node, and the header blob's hex decoding.
//
// The node is a peer we do not control, so its answers are read strictly: one JSON
// value (RFC 8259, UTF-8, no byte-order mark), an object with every field exactly
// once (unknown members skipped) or an array of the field values in declaration
// order, integers as plain decimal digits that fit the field. Anything else is a
// Rejection, which carries no reason: callers only tell a record from a rejection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavren::rpc {

// The answer of the work endpoint. Fields in declaration order (the array form
// follows it).
struct MiningWorkResponse {
  std::string job_id;
  std::uint64_t height = 0;
  std::uint32_t target_bits = 0;
  std::string header_blob_hex;
  std::uint64_t expected_reward = 0;
  std::string coinbase_blinding_hex;  // opaque: sent back unchanged, never decoded
  bool operator==(const MiningWorkResponse&) const = default;
};

// The body of the submit request.
struct MiningSubmitRequest {
  std::string job_id;
  std::uint64_t nonce = 0;
  std::string miner_address;
  std::string coinbase_blinding_hex;
  bool operator==(const MiningSubmitRequest&) const = default;
};

// The answer of the submit endpoint. `status` must be present but is never looked
// at: the HTTP status decides whether a solution counts.
struct MiningSubmitResponse {
  std::string status;
  std::string block_hash;
  bool operator==(const MiningSubmitResponse&) const = default;
};

struct Rejection {};

// Nesting bound for the bodies we read: the record itself counts as one level, so a
// skipped member may hold at most MAX_JSON_DEPTH - 1 levels of arrays and objects.
// Deeper bodies are rejected rather than risk the stack on a hostile peer.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

std::expected<MiningWorkResponse, Rejection> parse_work_response(std::string_view body);
std::expected<MiningSubmitResponse, Rejection> parse_submit_response(std::string_view body);

// Byte-exact body: the four members in declaration order, no whitespace, strings
// escaped minimally (\" \\ \b \t \n \f \r, other bytes below 0x20 as lower-case
// \u00xx; "/" and every byte from 0x80 up written unchanged), the nonce in decimal.
std::string encode_submit_request(const MiningSubmitRequest& request);

struct HexDecodeError {
  enum class Kind { OddLength, InvalidHexCharacter };
  Kind kind;
  std::string c;  // the offending character's bytes (one byte when it is not UTF-8)
  std::size_t index = 0;  // byte position of c's first byte

  // "OddLength", or "InvalidHexCharacter { c: 'g', index: 1 }". Between the quotes
  // a printable character appears as itself; otherwise it is escaped so that the
  // console never receives a raw control or invisible character:
  //   \0 \t \n \r, and \' \\ for the quote and the backslash;
  //   other ASCII controls and DEL as \u{7f} (lower-case hex, no padding);
  //   non-ASCII characters that are controls, format characters, separators,
  //   combining marks, private-use, surrogates or unassigned, likewise as \u{...};
  //   a byte that does not start a well-formed UTF-8 character as \x followed by
  //   two lower-case hex digits (\xff).
  std::string debug_description() const;
};

// Two hex digits (either case) per byte, high half first. An odd length is
// reported before any character is looked at; otherwise the first non-digit in
// text order. The empty text gives no bytes.
std::expected<std::vector<std::uint8_t>, HexDecodeError> decode_header_blob(std::string_view hex);

}  // namespace tavren::rpc
