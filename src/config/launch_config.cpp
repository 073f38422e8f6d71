#include "config/launch_config.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>
#include <string>

namespace tavren::config {

std::string ThreadsError::debug_description() const {
  switch (kind) {
    case Kind::Empty:
      return "invalid --threads value: cannot parse a count from an empty string";
    case Kind::InvalidDigit:
      return "invalid --threads value: invalid digit found in string";
    case Kind::PosOverflow:
      return "invalid --threads value: number too large to fit in an unsigned 64-bit count";
    case Kind::GpuOverflow:
      return "invalid --threads value: number too large to double for --gpu (at most 9223372036854775807)";
  }
  return "invalid --threads value";
}

std::expected<std::uint64_t, ThreadsError> parse_thread_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(ThreadsError{ThreadsError::Kind::Empty});
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(ThreadsError{ThreadsError::Kind::InvalidDigit});
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  // An invalid digit anywhere wins over the size, as in the reading order above.
  if (overflow) return std::unexpected(ThreadsError{ThreadsError::Kind::PosOverflow});
  return value;
}

std::expected<ScannedArguments, std::variant<ThreadsError, MissingValue>> scan_arguments(
    std::span<const std::string> args, std::uint64_t processor_count) {
  ScannedArguments out;
  out.node_url = std::string(DEFAULT_NODE_URL);
  out.worker_threads = processor_count;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string_view name) -> std::expected<const std::string*, MissingValue> {
      if (i + 1 >= args.size()) return std::unexpected(MissingValue{name});
      return &args[++i];
    };
    if (arg == "--node") {
      auto v = value("--node");
      if (!v) return std::unexpected(v.error());
      out.node_url = **v;
    } else if (arg == "--address") {
      auto v = value("--address");
      if (!v) return std::unexpected(v.error());
      out.payout_address = **v;
    } else if (arg == "--threads") {
      auto v = value("--threads");
      if (!v) return std::unexpected(v.error());
      auto count = parse_thread_count(**v);
      if (!count) return std::unexpected(count.error());
      out.worker_threads = *count;
    } else if (arg == "--gpu") {
      out.gpu = true;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

// The first 16 bytes of the address for the summary. An address shorter than that
// is shown whole; a cut that would split a UTF-8 character moves back to the start
// of that character, so the summary never shows half a character.
std::string_view address_mark(std::string_view address) {
  if (address.size() <= 16) return address;
  std::size_t cut = 16;
  while (cut > 0 && (static_cast<unsigned char>(address[cut]) & 0xC0) == 0x80) --cut;
  return address.substr(0, cut);
}

std::string ask(platform::Console& console, std::string_view prompt) {
  console.write_out(prompt);
  (void)console.flush_out();  // a failed flush is ignored
  std::optional<std::string> line = console.read_line();
  if (!line) return {};
  return std::string(trim_white_space(*line));
}

}  // namespace

std::string mask_url_password(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::size_t start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  std::size_t end = url.find_first_of("/\\?#", start);
  if (end == std::string_view::npos) end = url.size();
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t sep = authority.substr(0, at).find(':');
  if (sep == std::string_view::npos || sep + 1 == at) return std::string(url);
  std::string out(url.substr(0, start + sep + 1));
  out += "****";
  out += url.substr(start + at);
  return out;
}

std::string format_launch_summary(const LaunchConfig& config) {
  std::string out;
  out += " Node RPC Target: ";
  out += mask_url_password(config.node_url);
  out += "\n Payout Address:  ";
  out += address_mark(config.payout_address);
  out += "...\n Compute Engine:  ";
  out += config.engine_label;
  out += "\n Worker Threads:  ";
  out += std::to_string(config.worker_threads);
  out += '\n';
  out += std::string(80, '=');
  out += "\n\n";
  return out;
}

void print_launch_summary(const LaunchConfig& config, platform::Console& console) {
  console.write_out(format_launch_summary(config));
}

std::expected<LaunchConfig, ThreadsError> resolve_launch_config(std::span<const std::string> args,
                                                                platform::Console& console,
                                                                std::uint64_t processor_count) {
  auto scanned = scan_arguments(args, processor_count);
  if (!scanned) {
    if (const auto* missing = std::get_if<MissingValue>(&scanned.error())) {
      console.fatal(std::string("Missing ") + std::string(missing->option) + " value");
    }
    return std::unexpected(std::get<ThreadsError>(scanned.error()));
  }

  LaunchConfig config;
  config.node_url = std::move(scanned->node_url);
  config.payout_address = std::move(scanned->payout_address);

  if (config.payout_address.empty()) {
    console.write_out("No command-line arguments provided. Interactive Launch Mode:\n\n");
    console.write_out("Node RPC Target: [Default: " + std::string(EXPLORER_NODE_URL) + "]\n");
    std::string node = ask(console, "Enter Node URL (press Enter for default): ");
    config.node_url = node.empty() ? std::string(EXPLORER_NODE_URL) : std::move(node);
    console.write_out("\nMiner Payout Address: [Default: " +
                      std::string(DEFAULT_PAYOUT_ADDRESS.substr(0, 16)) + "...]\n");
    std::string address = ask(console, "Enter TVRN Address (press Enter for default): ");
    config.payout_address = address.empty() ? std::string(DEFAULT_PAYOUT_ADDRESS) : std::move(address);
    console.write_out("\n");
  }

  if (!config.payout_address.starts_with(ADDRESS_PREFIX)) {
    console.write_err("Error: Valid MAYO-3 miner address required (TVRN_...).\n");
    console.write_err("Press Enter to exit...\n");
    (void)console.read_line();
    console.exit(1);
  }

  if (scanned->gpu) {
    if (scanned->worker_threads > std::numeric_limits<std::uint64_t>::max() / 2) {
      return std::unexpected(ThreadsError{ThreadsError::Kind::GpuOverflow});
    }
    config.engine_label = GPU_ENGINE_LABEL;
    config.worker_threads = std::max(scanned->worker_threads, GPU_MIN_THREADS) * 2;
  } else {
    config.engine_label = CPU_ENGINE_LABEL;
    config.worker_threads = scanned->worker_threads;
  }
  return config;
}

}  // namespace tavren::config
