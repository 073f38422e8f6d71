// The per-candidate work of a search worker, behind one seam: a scanner is built
// once per job and worker, then asked to test runs of consecutive nonces.
//
// Whatever kernel does the work, the result must equal put_nonce + header_hash +
// meets_target applied to each nonce in ascending order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "pow/header_hash.h"
#include "pow/kernel.h"
#include "pow/midstate.h"

namespace tavren::pow {

class NonceScanner {
 public:
  // `header` must hold at least MIN_HEADER_LEN bytes. Builds the per-job state;
  // may allocate (once per job), the scans never do. Uses active_kernel().
  NonceScanner(std::span<const std::uint8_t> header, const Target& target);
  // The same with a chosen kernel, which must be supported here (tests, bench).
  NonceScanner(std::span<const std::uint8_t> header, const Target& target, const Kernel& kernel);

  // Tests first, first + 1, ..., first + count - 1 in ascending order and returns
  // the lowest nonce that meets the target, or nullopt. first + count - 1 must not
  // pass 2^64 - 1. No lock, allocation or system call.
  std::optional<std::uint64_t> scan(std::uint64_t first, std::uint32_t count);

 private:
  bool meets(std::uint64_t nonce) const { return meets_target(midstate_.hash(nonce), target_); }

  HeaderMidstate midstate_;
  Target target_;
  KernelFn kernel_;
  // The kernel input for the high nonce word job_hi_, rebuilt when it changes.
  KernelJob job_{};
  std::uint64_t job_hi_ = 0;
  bool job_ready_ = false;
};

}  // namespace tavren::pow
