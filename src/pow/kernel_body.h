// The lane-parallel search loop shared by the intrinsics kernels. Each kernel file
// includes it once, with its own instruction-set flags, and supplies the vector
// operations as a small struct:
//
//   using V;                                  one register of kLanes 32-bit lanes
//   static constexpr int kLanes;
//   static V set1(uint32_t), zero(), lane_offsets();      offsets = 0, 1, 2, ...
//   static V add(V, V), bit_xor(V, V);
//   static V rot16(V), rot12(V), rot8(V), rot7(V);     rotations to the right
//   static uint64_t at_most(V w, V prefix);  lanes whose byte-swapped w <= prefix
//
// Everything here has internal linkage: a function compiled for one instruction
// set must never be merged with its twin from another file by the linker.
// For the same reason this code calls no inline library functions.
#pragma once

#include <cstdint>

#include "pow/kernel.h"

namespace tavren::pow {
namespace {

constexpr std::uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

// Word indices of the four quarter-rounds of a column step and a diagonal step.
constexpr int kA[2][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}};
constexpr int kB[2][4] = {{4, 5, 6, 7}, {5, 6, 7, 4}};
constexpr int kC[2][4] = {{8, 9, 10, 11}, {10, 11, 8, 9}};
constexpr int kD[2][4] = {{12, 13, 14, 15}, {15, 12, 13, 14}};

// B independent batches of O::kLanes candidates each, interleaved operation by
// operation so that the processor always finds independent work.
template <class O, int B, bool kZeroTail>
struct LaneSearch {
  using V = typename O::V;
  static constexpr int kWidth = O::kLanes * B;
  static_assert(kWidth <= 64);

  // Adds message word `i` of batch `b`; word 11 is the lane's nonce, and the
  // zero tail words add nothing.
  static inline __attribute__((always_inline)) V add_msg(V a, int i, const std::uint32_t* msg,
                                                        const V* nonce, int b) {
    if (i == 11) return O::add(a, nonce[b]);
    if (kZeroTail && i >= 13) return a;
    return O::add(a, O::set1(msg[i]));
  }

  // Operation k (0..7) of quarter-round j of a column (st = 0) or diagonal
  // (st = 1) step, on batch b.
  static inline __attribute__((always_inline)) void op(V (&s)[16][B], int k, int st, int j,
                                                      int b, const std::uint8_t* sched,
                                                      const std::uint32_t* msg,
                                                      const V* nonce) {
    V& a = s[kA[st][j]][b];
    V& bw = s[kB[st][j]][b];
    V& c = s[kC[st][j]][b];
    V& d = s[kD[st][j]][b];
    switch (k) {
      case 0: a = O::add(add_msg(a, sched[2 * j], msg, nonce, b), bw); break;
      case 1: d = O::rot16(O::bit_xor(d, a)); break;
      case 2: c = O::add(c, d); break;
      case 3: bw = O::rot12(O::bit_xor(bw, c)); break;
      case 4: a = O::add(add_msg(a, sched[2 * j + 1], msg, nonce, b), bw); break;
      case 5: d = O::rot8(O::bit_xor(d, a)); break;
      case 6: c = O::add(c, d); break;
      default: bw = O::rot7(O::bit_xor(bw, c)); break;
    }
  }

  // One column (st = 0) or diagonal (st = 1) step of round r: the four
  // quarter-rounds and the batches interleaved operation by operation, so that
  // independent work is always at hand.
  static inline __attribute__((always_inline)) void step(V (&s)[16][B], int r, int st,
                                                        const std::uint32_t* msg,
                                                        const V* nonce) {
    const std::uint8_t* sched = kSchedule[r] + 8 * st;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j)
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) op(s, k, st, j, b, sched, msg, nonce);
  }

  static std::uint32_t run(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
    const V prefix = O::set1(job.target_prefix);
    const V offsets = O::lane_offsets();

    for (std::uint64_t done = 0; done < count; done += kWidth) {
      const std::uint32_t* msg = job.m;
      V nonce[B];
      V s[16][B];
#pragma GCC unroll 4
      for (int b = 0; b < B; ++b) {
        nonce[b] = O::add(O::set1(first + static_cast<std::uint32_t>(done) + b * O::kLanes),
                          offsets);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) s[i][b] = O::set1(job.v[i]);
        // The rest of round 1's G(1, 6, 11, 12): the first step that sees the nonce.
        s[1][b] = O::add(s[1][b], nonce[b]);
        s[12][b] = O::rot8(O::bit_xor(s[12][b], s[1][b]));
        s[11][b] = O::add(s[11][b], s[12][b]);
        s[6][b] = O::rot7(O::bit_xor(s[6][b], s[11][b]));
      }
#pragma GCC unroll 6
      for (int r = 1; r < 7; ++r) {
        step(s, r, 0, msg, nonce);
        step(s, r, 1, msg, nonce);
      }
      std::uint64_t hits = 0;
#pragma GCC unroll 4
      for (int b = 0; b < B; ++b) {
        // Output word 0 holds hash bytes 0..3; the compiler drops every operation
        // of the last round that does not lead here.
        hits |= O::at_most(O::bit_xor(s[0][b], s[8][b]), prefix) << (b * O::kLanes);
      }
      if (hits != 0) {
        const std::uint64_t left = count - done;
        if (left < static_cast<std::uint64_t>(kWidth)) hits &= (std::uint64_t{1} << left) - 1;
        if (hits != 0) return static_cast<std::uint32_t>(done) + __builtin_ctzll(hits);
      }
    }
    return count;
  }
};

// Picks the variant that leaves out the zero tail words when the job allows it.
template <class O, int B>
std::uint32_t lane_search(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
  if (job.zero_tail != 0) return LaneSearch<O, B, true>::run(job, first, count);
  return LaneSearch<O, B, false>::run(job, first, count);
}

}  // namespace
}  // namespace tavren::pow
