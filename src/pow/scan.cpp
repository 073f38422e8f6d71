#include "pow/scan.h"

namespace tavren::pow {

NonceScanner::NonceScanner(std::span<const std::uint8_t> header, const Target& target)
    : header_(header.begin(), header.end()), target_(target) {}

std::optional<std::uint64_t> NonceScanner::scan(std::uint64_t first, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t nonce = first + i;
    put_nonce(header_, nonce);
    if (meets_target(header_hash(header_), target_)) return nonce;
  }
  return std::nullopt;
}

}  // namespace tavren::pow
