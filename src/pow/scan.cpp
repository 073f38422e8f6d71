#include "pow/scan.h"

#include <algorithm>

namespace tavren::pow {
namespace {

std::uint32_t target_prefix(const Target& target) {
  return std::uint32_t{target[0]} << 24 | std::uint32_t{target[1]} << 16 |
         std::uint32_t{target[2]} << 8 | std::uint32_t{target[3]};
}

}  // namespace

NonceScanner::NonceScanner(std::span<const std::uint8_t> header, const Target& target)
    : NonceScanner(header, target, active_kernel()) {}

NonceScanner::NonceScanner(std::span<const std::uint8_t> header, const Target& target,
                           const Kernel& kernel)
    : midstate_(header), target_(target), kernel_(kernel.fn) {}

std::optional<std::uint64_t> NonceScanner::scan(std::uint64_t first, std::uint32_t count) {
  if (!midstate_.kernel_ready()) {
    // Long headers: the midstate path, one candidate at a time.
    for (std::uint32_t i = 0; i < count; ++i) {
      if (meets(first + i)) return first + i;
    }
    return std::nullopt;
  }

  std::uint64_t next = first;
  std::uint64_t left = count;
  while (left > 0) {
    const std::uint64_t hi = next >> 32;
    const auto lo = static_cast<std::uint32_t>(next);
    if (!job_ready_ || hi != job_hi_) {
      job_ = midstate_.kernel_job(static_cast<std::uint32_t>(hi), target_prefix(target_));
      job_hi_ = hi;
      job_ready_ = true;
    }
    // A kernel call keeps the high word fixed: stop at the next multiple of 2^32.
    const auto run =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(left, (std::uint64_t{1} << 32) - lo));
    const std::uint32_t offset = kernel_(job_, lo, run);
    std::uint32_t consumed = run;
    if (offset < run) {
      // The first four bytes allow it; the full comparison decides.
      if (meets(next + offset)) return next + offset;
      consumed = offset + 1;
    }
    next += consumed;
    left -= consumed;
  }
  return std::nullopt;
}

}  // namespace tavren::pow
