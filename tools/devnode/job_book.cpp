/*
 * Keeps the development node's single current job and answers the miner's work and submit requests
 * against it. next_job replaces the job and remembers the old id, so that late submissions read as
 * stale rather than unknown. rotate_if_due calls next_job once the job has lived its rotation
 * period. work records the asking payout address and returns the job as JSON, and submit requires
 * that address, the job's blinding and a nonce that meets the target. Every Answer carries an
 * event line that the caller prints.
 */
#include "job_book.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "pow/header_hash.h"

namespace tavren::devnode {

namespace {

// Writes lowercase hex, high nibble first, two characters per byte; for example {0x0A, 0xFF} gives
// "0aff".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Returns -1 for any character that is not a hex digit; both upper and lower case are accepted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns nullopt on odd length or on any non-hex character. An empty string gives an empty
// vector.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// The body holds only the reason, while the event adds the status, for example "rejected (400):
// missing address".
Answer refuse(unsigned status, std::string reason) {
  return {status, "text/plain; charset=utf-8", reason,
          fmt::format("rejected ({}): {}", status, reason)};
}

}  // namespace

// A '%' is decoded only when two hex digits follow it; otherwise it is copied unchanged, as is
// '+'. For example, "a%2Fb" becomes "a/b" and "50%" stays "50%".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// options_ is a reference, so the Options must outlive the book. A fixed seed makes job ids,
// random headers and blindings repeat from run to run.
JobBook::JobBook(const Options& options, std::uint64_t seed) : options_(options), rng_(seed) {}

// Each byte is the low eight bits of one generator draw.
std::string JobBook::random_hex(std::size_t bytes) {
  std::vector<std::uint8_t> raw(bytes);
  for (auto& b : raw) b = static_cast<std::uint8_t>(rng_());
  return to_hex(raw);
}

// An empty job_id means no job has been made yet, so in same_job mode only the first call makes a
// job and every later call returns "".
std::string JobBook::next_job() {
  if (options_.same_job && !job_.job_id.empty()) return "";
  // The replaced id is kept so that submit can answer "stale job" instead of "unknown job".
  if (!job_.job_id.empty()) past_jobs_.insert(job_.job_id);
  // A fresh Job starts with an empty address set and the default reward, so addresses given the
  // old job cannot submit to the new one.
  Job job;
  // Heights count from 1, because a default Job has height 0. Ids look like "1-" followed by eight
  // hex digits.
  job.height = job_.height + 1;
  job.job_id = fmt::format("{}-{}", job.height, random_hex(4));
  job.target_bits = options_.target_bits;
  // A configured header is used as given and is not checked for hex here; submit reports it if it
  // does not decode. The event divides the hex length by two, so 320 characters are shown as 160
  // bytes.
  job.header_blob_hex = options_.header_hex ? *options_.header_hex : random_hex(options_.header_len);
  job.coinbase_blinding_hex = random_hex(32);
  job.made = std::chrono::steady_clock::now();
  job_ = std::move(job);
  return fmt::format("new job {} height {} target_bits {:#010x} header {} bytes", job_.job_id,
                     job_.height, job_.target_bits, job_.header_blob_hex.size() / 2);
}

// Returns "" when rotation is off (0 seconds), in same_job mode, or while the job is younger than
// the period. For example, with a 30-second period a job made 29 s ago stays.
std::string JobBook::rotate_if_due(std::chrono::steady_clock::time_point now) {
  if (options_.rotate_seconds == 0 || options_.same_job) return "";
  if (now - job_.made < std::chrono::seconds(options_.rotate_seconds)) return "";
  return next_job();
}

// Splits the raw query on '&' and, when address= appears more than once, keeps the last one. Only
// the value is percent-decoded, so "x=1&address=ab%20c" yields "ab c".
Answer JobBook::work(std::string_view query) {
  std::optional<std::string> address;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("address=")) address = percent_decode(pair.substr(8));
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  if (!address || address->empty()) return refuse(400, "missing address");
  // The address is recorded so that submit can refuse a miner that never asked for this job.
  job_.addresses.insert(*address);
  // ordered_json keeps the keys in this order in the body.
  const nlohmann::ordered_json record = {
      {"job_id", job_.job_id},
      {"height", job_.height},
      {"target_bits", job_.target_bits},
      {"header_blob_hex", job_.header_blob_hex},
      {"expected_reward", job_.expected_reward},
      {"coinbase_blinding_hex", job_.coinbase_blinding_hex},
  };
  return {200, "application/json", record.dump(),
          fmt::format("work {} -> {}", job_.job_id, *address)};
}

Answer JobBook::submit(std::string_view body) {
  const std::string shown(body);
  // Parsing without exceptions marks bad JSON as discarded instead of throwing. The nonce must be
  // an unsigned integer, so a negative or fractional nonce counts as malformed.
  const auto request = nlohmann::json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("job_id") ||
      !request["job_id"].is_string() || !request.contains("nonce") ||
      !request["nonce"].is_number_unsigned() || !request.contains("miner_address") ||
      !request["miner_address"].is_string() || !request.contains("coinbase_blinding_hex") ||
      !request["coinbase_blinding_hex"].is_string()) {
    auto answer = refuse(400, "malformed submission");
    answer.event = "submit " + shown + " -> " + answer.event;
    return answer;
  }
  const auto job_id = request["job_id"].get<std::string>();
  const auto nonce = request["nonce"].get<std::uint64_t>();
  const auto address = request["miner_address"].get<std::string>();
  const auto blinding = request["coinbase_blinding_hex"].get<std::string>();

  // The checks run in this order and the first failure decides the answer: a wrong job id gets 409
  // and every other failure gets 400.
  auto judged = [&]() -> Answer {
    if (job_id != job_.job_id) {
      return refuse(409, past_jobs_.contains(job_id) ? "stale job" : "unknown job");
    }
    if (!job_.addresses.contains(address)) return refuse(400, "miner address was not given this job");
    if (blinding != job_.coinbase_blinding_hex) return refuse(400, "coinbase blinding does not match the job");
    auto header = from_hex(job_.header_blob_hex);
    if (!header) return refuse(400, "the job's header is not hex");
    // The header must hold at least MIN_HEADER_LEN bytes before put_nonce writes into it.
    if (header->size() < pow::MIN_HEADER_LEN) return refuse(400, "the job's header has no room for a nonce");
    // The nonce goes into a freshly decoded copy, so the stored hex stays the same and every
    // submission starts from the same header.
    pow::put_nonce(*header, nonce);
    const auto hash = pow::header_hash(*header);
    if (!pow::meets_target(hash, pow::target_from_bits(job_.target_bits))) {
      return refuse(400, "nonce does not meet the target");
    }
    const nlohmann::ordered_json verdict = {{"status", "accepted"}, {"block_hash", to_hex(hash)}};
    return {200, "application/json", verdict.dump(),
            fmt::format("accepted {} nonce {} hash {}", job_id, nonce, to_hex(hash))};
  };
  Answer answer = judged();
  // Every outcome's event is prefixed with the raw request body, the same as the malformed case
  // above.
  answer.event = "submit " + shown + " -> " + answer.event;
  return answer;
}

}  // namespace tavren::devnode
