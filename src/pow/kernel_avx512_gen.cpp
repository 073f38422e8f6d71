// The generated AVX-512 kernel behind the common signature. The assembly comes in
// two calling conventions (kernel_avx512_gen_posix.S, kernel_avx512_gen_windows.S);
// cmake/Kernels.cmake builds the one for the target.
#include <cstddef>

#include "pow/kernel.h"

extern "C" std::uint32_t tavren_scan_avx512_gen(const tavren::pow::KernelJob* job,
                                                std::uint32_t first, std::uint32_t count);

namespace tavren::pow {

static_assert(offsetof(KernelJob, v) == 0 && offsetof(KernelJob, m) == 64 &&
                  offsetof(KernelJob, target_prefix) == 128 &&
                  offsetof(KernelJob, zero_tail) == 132,
              "the generated kernel reads KernelJob by these offsets");

std::uint32_t scan_avx512_gen(const KernelJob& job, std::uint32_t first, std::uint32_t count) {
  return tavren_scan_avx512_gen(&job, first, count);
}

}  // namespace tavren::pow
