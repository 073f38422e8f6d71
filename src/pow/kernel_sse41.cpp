// The SSE4.1 kernel: four candidates per register, rotations by whole bytes with
// pshufb. One batch: sixteen registers hold one batch's state, and two batches
// spill more than they gain.
// Built with -msse4.1 (cmake/Kernels.cmake); run only where the dispatch allows.
#include <immintrin.h>

#include "pow/kernel_body.h"

namespace tavren::pow {
namespace {

struct Sse41Ops {
  using V = __m128i;
  static constexpr int kLanes = 4;
  static V set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
  static V zero() { return _mm_setzero_si128(); }
  static V lane_offsets() { return _mm_setr_epi32(0, 1, 2, 3); }
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V bit_xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V rot16(V x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  static V rot8(V x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  }
  static V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
  static V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }
  static std::uint64_t at_most(V w, V prefix) {
    const V be = _mm_shuffle_epi8(
        w, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const V le = _mm_cmpeq_epi32(_mm_min_epu32(be, prefix), be);
    return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(le)));
  }
};

}  // namespace

std::uint32_t scan_sse41(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
  return lane_search<Sse41Ops, 1>(job, first, count);
}

}  // namespace tavren::pow
