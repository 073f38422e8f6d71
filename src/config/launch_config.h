// Launch configuration: the command line and, where no payout address was given,
// a short console dialogue, turned into the settings the miner runs with.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/console.h"

namespace tavren::config {

inline constexpr std::string_view DEFAULT_NODE_URL = "http://127.0.0.1:8545";
inline constexpr std::string_view EXPLORER_NODE_URL = TAVREN_EXPLORER_NODE_URL;
inline constexpr std::string_view DEFAULT_PAYOUT_ADDRESS = TAVREN_DEFAULT_PAYOUT_ADDRESS;
inline constexpr std::string_view ADDRESS_PREFIX = "TVRN_";
inline constexpr std::string_view CPU_ENGINE_LABEL = "Multi-Core CPU SIMD";
inline constexpr std::string_view GPU_ENGINE_LABEL = "GPU Accelerated (DirectCompute / OpenCL Mode)";
inline constexpr std::uint64_t GPU_MIN_THREADS = 8;

struct LaunchConfig {
  std::string node_url;
  std::string payout_address;
  std::uint64_t worker_threads = 0;
  std::string_view engine_label = CPU_ENGINE_LABEL;
};

// Why a --threads value is not a count.
struct ThreadsError {
  enum class Kind {
    Empty,         // "" (also a lone "+")
    InvalidDigit,  // anything but an optional "+" and ASCII digits
    PosOverflow,   // above 18446744073709551615
    GpuOverflow,   // 2^63 or more with --gpu: doubling would not fit in 64 bits
  };
  Kind kind;
  std::string debug_description() const;
};

// Reads a --threads value: an optional single "+", then one or more ASCII digits.
std::expected<std::uint64_t, ThreadsError> parse_thread_count(std::string_view text);

// What the argument scan found before the dialogue and the checks.
struct ScannedArguments {
  std::string node_url;
  std::string payout_address;
  std::uint64_t worker_threads = 0;
  bool gpu = false;
};

// A value-taking option was the last argument. Holds the option's name.
struct MissingValue {
  std::string_view option;
};

// Scans args[1..] left to right; the first failure ends the scan.
std::expected<ScannedArguments, std::variant<ThreadsError, MissingValue>> scan_arguments(
    std::span<const std::string> args, std::uint64_t processor_count);

// Removes every character with the Unicode White_Space property from both ends.
// Bytes that are not valid UTF-8 are not white space and stay.
std::string_view trim_white_space(std::string_view text);

// The node URL as the summary shows it: a password in its user-info part is
// replaced by "****", so it never reaches the console. Requests still use the URL
// exactly as given. The user-info is found as a URL parser finds it: after the
// scheme and any slashes, before the last "@" of the authority (which ends at the
// first "/", "\\", "?" or "#"); the password follows the first ":" in it.
std::string mask_url_password(std::string_view url);

// The five summary lines (the last one followed by an empty line).
std::string format_launch_summary(const LaunchConfig& config);

// Resolves the configuration from the command line and the console. Returns the
// --threads error; ends the process itself for a missing option value (fatal)
// and for a payout address without the prefix (status 1).
std::expected<LaunchConfig, ThreadsError> resolve_launch_config(std::span<const std::string> args,
                                                                platform::Console& console,
                                                                std::uint64_t processor_count);

void print_launch_summary(const LaunchConfig& config, platform::Console& console);

}  // namespace tavren::config
