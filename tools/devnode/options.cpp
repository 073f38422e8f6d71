/*
 * Turns the devnode's command-line arguments into an Options value, including the fault specs for
 * its two mining endpoints. parse_options walks the arguments, taking the next argument as the
 * value for every flag except --same-job and --help. It parses each value as a number once through
 * parse_number, then checks the range for whichever option it belongs to. Fault text goes to
 * parse_fault. Every failure, including a request for help, comes back as the unexpected string
 * rather than an exception.
 */
#include "options.h"

#include <charconv>

namespace tavren::devnode {

namespace {

// Accepts decimal, or hex after a 0x/0X prefix. For this unsigned type from_chars takes no sign,
// so "-1" fails.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Missing digits, overflow past 64 bits or trailing characters all give nullopt. For example
  // "0x", "99999999999999999999" and "12a" each fail.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string usage() {
  return R"(usage: tavren-devnode [options]
  --host ADDR            listen address (default 127.0.0.1)
  --port N               listen port (default 8545; 0 picks a free one)
  --target-bits BITS     compact target of every job (default 0x1D200000; 0x21000000: every nonce wins)
  --header-len N         bytes of each random header (default 160; below 160 nothing can be mined)
  --header HEX           send this text as every job's header_blob_hex, as it is (may be odd or not hex)
  --rotate SECONDS       replace a job this old with a new one (default 5; 0 never)
  --same-job             hand out one job for the whole run
  --work-fault F         misbehave on GET /v1/mining/work
  --submit-fault F       misbehave on POST /v1/mining/submit
                         F: status:N | html | malformed | empty | delay-head:MS | delay-body:MS | close
                           | huge:MB | nested:DEPTH (an unknown member in front of the real answer)
  --fault-mix PERCENT    any answer misbehaves at random with this chance (status 500/404/409,
                         html, malformed, empty, delay-head 1.5 s/4 s, delay-body 4 s, close),
                         and now and then the job stays put for 3 s (a same-job spell)
  --seed N               seed for jobs and the fault mix
)";
}

// Splits at the first colon: the part before names the kind, and the part after must be a number
// for kinds that take one. For example "status:503" gives Status with 503, while "status:42" fails
// the 100..999 range and "html:1" fails because html takes no argument.
std::expected<Fault, std::string> parse_fault(std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const bool has_arg = colon != std::string_view::npos;
  // A plain flag and value rather than an optional: GCC 12 warns falsely about the
  // latter once it is inlined into the expected.
  std::uint64_t value = 0;
  bool arg = false;
  // A colon followed by something that is not a number leaves arg false, so "delay-head:abc" falls
  // through to the unknown-fault error.
  if (has_arg) {
    if (const auto number = parse_number(text.substr(colon + 1))) {
      value = *number;
      arg = true;
    }
  }
  Fault fault;
  if (name == "status" && arg && value >= 100 && value <= 999) {
    fault.kind = Fault::Kind::Status;
    fault.status = static_cast<unsigned>(value);
  } else if (name == "delay-head" && arg) {
    fault.kind = Fault::Kind::DelayHead;
    fault.millis = value;
  } else if (name == "delay-body" && arg) {
    fault.kind = Fault::Kind::DelayBody;
    fault.millis = value;
  } else if (name == "huge" && arg) {
    fault.kind = Fault::Kind::Huge;
    fault.millis = value;
  } else if (name == "nested" && arg) {
    fault.kind = Fault::Kind::Nested;
    fault.millis = value;
  } else if (!has_arg && name == "html") {
    fault.kind = Fault::Kind::Html;
  } else if (!has_arg && name == "malformed") {
    fault.kind = Fault::Kind::Malformed;
  } else if (!has_arg && name == "empty") {
    fault.kind = Fault::Kind::Empty;
  } else if (!has_arg && name == "close") {
    fault.kind = Fault::Kind::Close;
  } else {
    return std::unexpected("unknown fault: " + std::string(text));
  }
  return fault;
}

std::expected<Options, std::string> parse_options(std::span<const std::string> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--same-job") {
      options.same_job = true;
      continue;
    }
    // Help goes out through the error channel so the caller prints usage and stops.
    if (name == "--help" || name == "-h") return std::unexpected(usage());
    // A flag that needs a value but is the last argument fails here.
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    const std::string& value = args[++i];
    // Parsed for every option; the text options (host, header, faults) simply ignore the result.
    const auto number = parse_number(value);
    auto bad = [&] { return std::unexpected("bad value for " + name + ": " + value); };
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      if (!number || *number > 65535) return bad();
      options.port = static_cast<std::uint16_t>(*number);
    } else if (name == "--target-bits") {
      if (!number || *number > 0xFFFFFFFF) return bad();
      options.target_bits = static_cast<std::uint32_t>(*number);
    } else if (name == "--header-len") {
      // Caps the header at 1 << 20 = 1048576 bytes.
      if (!number || *number > (1u << 20)) return bad();
      options.header_len = static_cast<std::size_t>(*number);
    } else if (name == "--header") {
      options.header_hex = value;
    } else if (name == "--rotate") {
      if (!number) return bad();
      // Any 64-bit value is allowed; 0 means jobs never rotate.
      options.rotate_seconds = *number;
    } else if (name == "--work-fault" || name == "--submit-fault") {
      auto fault = parse_fault(value);
      if (!fault) return std::unexpected(fault.error());
      (name == "--work-fault" ? options.work_fault : options.submit_fault) = *fault;
    } else if (name == "--fault-mix") {
      if (!number || *number > 100) return bad();
      options.fault_mix_percent = static_cast<unsigned>(*number);
    } else if (name == "--seed") {
      if (!number) return bad();
      options.seed = *number;
    } else {
      // The unknown-option error carries the full usage text after the offending name.
      return std::unexpected("unknown option: " + name + "\n" + usage());
    }
  }
  return options;
}

}  // namespace tavren::devnode
