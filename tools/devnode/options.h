// Command-line options of tavren-devnode, including the faults its end-to-end
// tests ask for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tavren::devnode {

// A block every couple of seconds for one core with the search kernels (some 80
// MH/s a core): with the exponent 0x1D a block takes 2^48 / mantissa hashes on
// average, here 2^27 (about 134 million). Raise the mantissa for faster blocks,
// lower it for slower ones; the straightforward hash (2 to 3 MH/s) wants about
// 0x1E040000 (2^22 hashes).
inline constexpr std::uint32_t DEFAULT_TARGET_BITS = 0x1D200000;
inline constexpr std::uint64_t BLOCK_REWARD = 5000000000;

// How one endpoint misbehaves.
struct Fault {
  enum class Kind {
    None,
    Status,     // answer with `status` and a short text body
    Html,       // 200 with an HTML page
    Malformed,  // 200 with JSON cut off in the middle
    Empty,      // 200 with an empty body
    DelayHead,  // wait `millis` before the response head, then answer normally
    DelayBody,  // send the head and half the body, wait `millis`, then the rest
    Close,      // read the request, then close the connection without a word
    Huge,       // the real answer with an unknown member of `millis` megabytes in front
    Nested,     // the real answer with an unknown member nested `millis` arrays deep in front
  };
  Kind kind = Kind::None;
  unsigned status = 0;
  std::uint64_t millis = 0;
};

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8545;  // 0: any free port (printed on the first line)
  std::uint32_t target_bits = DEFAULT_TARGET_BITS;
  std::size_t header_len = 160;               // bytes of each random header
  std::optional<std::string> header_hex;      // sent verbatim as every job's header_blob_hex
  std::uint64_t rotate_seconds = 5;           // a new job when the current one is this old; 0: never
  bool same_job = false;                      // one job for the whole run
  Fault work_fault;
  Fault submit_fault;
  unsigned fault_mix_percent = 0;  // each answer goes wrong with this chance (soak tests)
  std::optional<std::uint64_t> seed;
};

std::string usage();

// nullopt-free result: the options, or a one-line reason.
std::expected<Options, std::string> parse_options(std::span<const std::string> args);

std::expected<Fault, std::string> parse_fault(std::string_view text);

}  // namespace tavren::devnode
