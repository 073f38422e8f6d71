// The AVX-512 kernel: sixteen candidates per register, rotations with vprord.
// One batch at a time: on processors with two 512-bit pipes and one-cycle adds the
// four quarter-rounds of a step already keep both busy, and a second interleaved
// batch only makes the compiler spill (measured on a Xeon of the Skylake family). Built with -mavx512f -mavx512bw (cmake/Kernels.cmake);
// run only where the dispatch allows.
#include <immintrin.h>

#include "pow/kernel_body.h"

namespace tavren::pow {
namespace {

struct Avx512Ops {
  using V = __m512i;
  static constexpr int kLanes = 16;
  static V set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static V zero() { return _mm512_setzero_si512(); }
  static V lane_offsets() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  static V add(V a, V b) { return _mm512_add_epi32(a, b); }
  static V bit_xor(V a, V b) { return _mm512_xor_si512(a, b); }
  // Through the all-lanes mask form: the plain intrinsic starts from an undefined
  // register, which GCC 12 reports as maybe-uninitialized at -O3.
  template <int N>
  static V ror(V x) {
    return _mm512_maskz_ror_epi32(static_cast<__mmask16>(0xFFFF), x, N);
  }
  static V rot16(V x) { return ror<16>(x); }
  static V rot12(V x) { return ror<12>(x); }
  static V rot8(V x) { return ror<8>(x); }
  static V rot7(V x) { return ror<7>(x); }
  static std::uint64_t at_most(V w, V prefix) {
    const V swap = _mm512_set4_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    return _mm512_cmple_epu32_mask(_mm512_shuffle_epi8(w, swap), prefix);
  }
};

}  // namespace

std::uint32_t scan_avx512(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
  return lane_search<Avx512Ops, 1>(job, first, count);
}

}  // namespace tavren::pow
