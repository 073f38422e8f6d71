// The portable kernel: one candidate at a time in general-purpose registers, with
// the per-job midstate and the hoisted first round. The fallback on any processor.
#include "pow/kernel_body.h"

namespace tavren::pow {
namespace {

struct ScalarOps {
  using V = std::uint32_t;
  static constexpr int kLanes = 1;
  static V set1(std::uint32_t x) { return x; }
  static V zero() { return 0; }
  static V lane_offsets() { return 0; }
  static V add(V a, V b) { return a + b; }
  static V bit_xor(V a, V b) { return a ^ b; }
  static V rotr(V x, int c) { return (x >> c) | (x << (32 - c)); }
  static V rot16(V x) { return rotr(x, 16); }
  static V rot12(V x) { return rotr(x, 12); }
  static V rot8(V x) { return rotr(x, 8); }
  static V rot7(V x) { return rotr(x, 7); }
  static std::uint64_t at_most(V w, V prefix) { return __builtin_bswap32(w) <= prefix ? 1 : 0; }
};

}  // namespace

std::uint32_t scan_portable(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
  return lane_search<ScalarOps, 1>(job, first, count);
}

}  // namespace tavren::pow
