/*
 * Precomputes, once per header, every part of the BLAKE3 hash of the tag followed by the header
 * that a nonce cannot change, then finishes that hash per nonce. The constructor compresses the
 * two blocks before the nonce block into cv_, and keeps the nonce block's words, the first chunk's
 * later blocks and, through subtree_cv and collect_right_cvs, the chaining values of the other
 * chunks' subtrees. hash() starts from cv_, compresses the nonce block and the later blocks, then
 * folds in the right siblings with parent_cv. kernel_job() instead hands the kernels a state
 * already run partway through round 1.
 */
#include "pow/midstate.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace tavren::pow {
namespace {

using blake3::Words16;
using blake3::Words8;

// The nonce sits at message byte 172 = 2 * 64 + 44, that is, byte 44 (word 11) of block 2; the
// asserts tie that layout to the tag length and NONCE_OFFSET.
constexpr std::size_t NONCE_BLOCK = 2;  // message bytes 128..191
static_assert((HEADER_TAG.size() + NONCE_OFFSET) / blake3::BLOCK_LEN == NONCE_BLOCK);
static_assert((HEADER_TAG.size() + NONCE_OFFSET) % blake3::BLOCK_LEN == 44);

// Left child in words 0..7, right child in 8..15, compressed from the IV with counter 0 and a full
// block length; `flags` adds ROOT for the topmost parent only.
Words8 parent_cv(const Words8& left, const Words8& right, std::uint32_t flags) {
  Words16 m{};
  std::copy(left.begin(), left.end(), m.begin());
  std::copy(right.begin(), right.end(), m.begin() + 8);
  return blake3::compress(blake3::IV, m, 0, blake3::BLOCK_LEN, blake3::PARENT | flags);
}

// Chaining value of a whole chunk that is not the root.
Words8 chunk_cv(std::span<const std::uint8_t> chunk, std::uint64_t index) {
  Words8 cv = blake3::IV;
  // Example: 65 bytes give two blocks, the second of length 1 flagged CHUNK_END; a single block
  // carries both CHUNK_START and CHUNK_END.
  const std::size_t blocks = std::max<std::size_t>(1, (chunk.size() + 63) / 64);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t start = b * blake3::BLOCK_LEN;
    const std::size_t len = std::min(blake3::BLOCK_LEN, chunk.size() - start);
    std::uint32_t flags = 0;
    if (b == 0) flags |= blake3::CHUNK_START;
    if (b + 1 == blocks) flags |= blake3::CHUNK_END;
    // The chunk index is the counter, so equal bytes at different chunk positions give different
    // values.
    cv = blake3::compress(cv, blake3::block_words(chunk.data() + start, len), index,
                          static_cast<std::uint32_t>(len), flags);
  }
  return cv;
}

// The left subtree holds the largest power of two of chunks that leaves at least
// one chunk for the right.
std::uint64_t left_chunks(std::uint64_t chunks) { return std::bit_floor(chunks - 1); }

// Chaining value (not root) of the subtree over chunks [first, first + chunks).
Words8 subtree_cv(std::span<const std::uint8_t> message, std::uint64_t first,
                  std::uint64_t chunks) {
  // A leaf; the message's last chunk may be shorter than CHUNK_LEN.
  if (chunks == 1) {
    const std::size_t start = first * blake3::CHUNK_LEN;
    const std::size_t len = std::min(blake3::CHUNK_LEN, message.size() - start);
    return chunk_cv(message.subspan(start, len), first);
  }
  // bit_floor(chunks - 1): 2 gives 1, 3 gives 2, 4 gives 2, 5 gives 4. Here chunks is at least 2.
  const std::uint64_t left = left_chunks(chunks);
  return parent_cv(subtree_cv(message, first, left),
                   subtree_cv(message, first + left, chunks - left), 0);
}

// The right siblings met on the way from chunk 0 to the root, lowest first.
void collect_right_cvs(std::span<const std::uint8_t> message, std::uint64_t chunks,
                       std::vector<Words8>& out) {
  // Recursing into the left part before pushing keeps the list lowest first. Example, 3 chunks:
  // the inner call pushes chunk 1's value, then chunk 2's follows; hash() joins chunk 0 with chunk
  // 1, then that with chunk 2 under ROOT.
  if (chunks == 1) return;
  const std::uint64_t left = left_chunks(chunks);
  collect_right_cvs(message, left, out);
  out.push_back(subtree_cv(message, left, chunks - left));
}

}  // namespace

HeaderMidstate::HeaderMidstate(std::span<const std::uint8_t> header) {
  assert(header.size() >= MIN_HEADER_LEN);
  std::vector<std::uint8_t> message(HEADER_TAG.begin(), HEADER_TAG.end());
  message.insert(message.end(), header.begin(), header.end());

  // Example, a 1005-byte header: a 1025-byte message, 2 chunks, 16 full blocks in chunk 0, root 0,
  // and right_cvs_ holding chunk 1's value.
  const std::uint64_t chunks = (message.size() + blake3::CHUNK_LEN - 1) / blake3::CHUNK_LEN;
  const std::size_t chunk0_len = std::min(message.size(), blake3::CHUNK_LEN);
  const std::size_t blocks = (chunk0_len + blake3::BLOCK_LEN - 1) / blake3::BLOCK_LEN;
  const std::uint32_t root = chunks == 1 ? blake3::ROOT : 0;

  cv_ = blake3::IV;
  // Both blocks are full and neither ends the chunk; only block 0 carries CHUNK_START.
  for (std::size_t b = 0; b < NONCE_BLOCK; ++b) {
    cv_ = blake3::compress(cv_, blake3::block_words(message.data() + b * 64, 64), 0, 64,
                           b == 0 ? blake3::CHUNK_START : 0);
  }
  // Only the chunk's last block can be under 64 bytes. Example: a 160-byte header gives a 180-byte
  // message and a 52-byte nonce block.
  const auto block_len = [&](std::size_t b) {
    return static_cast<std::uint32_t>(std::min(blake3::BLOCK_LEN, chunk0_len - b * 64));
  };
  nonce_block_len_ = block_len(NONCE_BLOCK);
  nonce_block_ = blake3::block_words(message.data() + NONCE_BLOCK * 64, nonce_block_len_);
  // CHUNK_END, plus ROOT for a single chunk, goes on the nonce block only when it ends the chunk,
  // as for messages of at most 192 bytes.
  nonce_block_flags_ = blocks == NONCE_BLOCK + 1 ? blake3::CHUNK_END | root : 0;
  for (std::size_t b = NONCE_BLOCK + 1; b < blocks; ++b) {
    later_blocks_.push_back(blake3::block_words(message.data() + b * 64, block_len(b)));
  }
  // Read by hash() only when later_blocks_ is not empty.
  last_block_len_ = block_len(blocks - 1);
  last_block_flags_ = blake3::CHUNK_END | root;
  collect_right_cvs(message, chunks, right_cvs_);
}

KernelJob HeaderMidstate::kernel_job(std::uint32_t nonce_hi, std::uint32_t target_prefix) const {
  assert(kernel_ready());
  Words16 m = nonce_block_;
  // The kernel adds each lane's low nonce in place of m[11]; m[12], the high word, stays fixed for
  // the whole job.
  m[11] = 0;
  m[12] = nonce_hi;
  // Round 1 up to the first use of the low nonce word (m[11], the second message
  // word of the diagonal G(1, 6, 11, 12)); the other quarter-rounds of the round
  // are independent of it and done in full.
  Words16 v = blake3::initial_state(cv_, 0, nonce_block_len_, nonce_block_flags_);
  blake3::g(v, 0, 4, 8, 12, m[0], m[1]);
  blake3::g(v, 1, 5, 9, 13, m[2], m[3]);
  blake3::g(v, 2, 6, 10, 14, m[4], m[5]);
  blake3::g(v, 3, 7, 11, 15, m[6], m[7]);
  blake3::g(v, 0, 5, 10, 15, m[8], m[9]);
  // The diagonal quarter-rounds touch disjoint words, so the two after this one may run before it
  // is finished.
  blake3::g_first_half(v, 1, 6, 11, 12, m[10]);
  blake3::g(v, 2, 7, 8, 13, m[12], m[13]);
  blake3::g(v, 3, 4, 9, 14, m[14], m[15]);
  // Begins the second half of G(1, 6, 11, 12), a = a + b + m[11], without the m[11] term; the
  // kernel adds the nonce to word 1 and continues with the rot8 and rot7 steps.
  v[1] += v[6];

  KernelJob job{};
  std::copy(v.begin(), v.end(), job.v);
  std::copy(m.begin(), m.end(), job.m);
  job.target_prefix = target_prefix;
  // Lets the kernel skip message words 13..15 when all three are zero.
  job.zero_tail = (m[13] | m[14] | m[15]) == 0 ? 1 : 0;
  return job;
}

Hash HeaderMidstate::hash(std::uint64_t nonce) const {
  Words16 m = nonce_block_;
  m[11] = static_cast<std::uint32_t>(nonce);
  m[12] = static_cast<std::uint32_t>(nonce >> 32);
  Words8 cv = blake3::compress(cv_, m, 0, nonce_block_len_, nonce_block_flags_);
  for (std::size_t i = 0; i < later_blocks_.size(); ++i) {
    // Middle blocks are full and unflagged; only the last takes last_block_len_ and
    // last_block_flags_.
    const bool last = i + 1 == later_blocks_.size();
    cv = blake3::compress(cv, later_blocks_[i], 0, last ? last_block_len_ : 64,
                          last ? last_block_flags_ : 0);
  }
  for (std::size_t i = 0; i < right_cvs_.size(); ++i) {
    // Only the topmost parent gets ROOT; for a single chunk this loop is empty and ROOT went into
    // an earlier compression.
    cv = parent_cv(cv, right_cvs_[i], i + 1 == right_cvs_.size() ? blake3::ROOT : 0);
  }
  Hash out;
  // Word i fills bytes 4i..4i+3, lowest byte first.
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(cv[i] >> (8 * k));
  }
  return out;
}

}  // namespace tavren::pow
