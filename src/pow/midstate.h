// What a search keeps of a job's header between candidates.
//
// The hashed message is the 20-byte tag followed by the header, so the nonce
// (header bytes 152..159) is message bytes 172..179: words 11 and 12 of the third
// 64-byte block of the first chunk. The two blocks before it never change within
// a job; their chaining value is computed once. So are the blocks after it and,
// for headers of 1005 bytes or more, the chaining values of the other chunks'
// subtrees that meet the first chunk's on its way to the root.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pow/blake3_block.h"
#include "pow/header_hash.h"
#include "pow/kernel.h"

namespace tavren::pow {

class HeaderMidstate {
 public:
  // `header` must hold at least MIN_HEADER_LEN bytes. Allocates for long headers
  // only, once.
  explicit HeaderMidstate(std::span<const std::uint8_t> header);

  // True when the nonce block is the final block of the only chunk (headers of
  // at most 172 bytes): then one compression gives the hash and the kernels apply.
  bool kernel_ready() const { return later_blocks_.empty() && right_cvs_.empty(); }

  // The kernels' per-job input for candidates whose high nonce word is `nonce_hi`.
  // Only when kernel_ready().
  KernelJob kernel_job(std::uint32_t nonce_hi, std::uint32_t target_prefix) const;

  // header_hash of the header with `nonce` put in, for every header length.
  // No allocation.
  Hash hash(std::uint64_t nonce) const;

 private:
  blake3::Words8 cv_{};                 // after the first two blocks
  blake3::Words16 nonce_block_{};       // the third block; words 11 and 12 are the nonce
  std::uint32_t nonce_block_len_ = 0;
  std::uint32_t nonce_block_flags_ = 0;
  std::vector<blake3::Words16> later_blocks_;  // the first chunk's blocks after it
  std::uint32_t last_block_len_ = 0;
  std::uint32_t last_block_flags_ = 0;
  std::vector<blake3::Words8> right_cvs_;      // siblings on the path to the root, lowest first
};

}  // namespace tavren::pow
