// The AVX2 kernel: eight candidates per register, rotations by whole bytes with
// vpshufb; one batch, for the same register budget as SSE4.1.
// Built with -mavx2 (cmake/Kernels.cmake); run only where the dispatch allows.
#include <immintrin.h>

#include "pow/kernel_body.h"

namespace tavren::pow {
namespace {

struct Avx2Ops {
  using V = __m256i;
  static constexpr int kLanes = 8;
  static V set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static V zero() { return _mm256_setzero_si256(); }
  static V lane_offsets() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V bit_xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V rot16(V x) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                            7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  }
  static V rot8(V x) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5,
                            6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
  }
  static V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
  static V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }
  static std::uint64_t at_most(V w, V prefix) {
    const V be = _mm256_shuffle_epi8(
        w, _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                            6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
    const V le = _mm256_cmpeq_epi32(_mm256_min_epu32(be, prefix), be);
    return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(le)));
  }
};

}  // namespace

std::uint32_t scan_avx2(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
  return lane_search<Avx2Ops, 1>(job, first, count);
}

}  // namespace tavren::pow
