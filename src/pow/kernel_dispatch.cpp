// The one place that knows which kernels the processor can run and which one the
// search uses.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "pow/kernel.h"
#include "pow/scan.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

namespace tavren::pow {
namespace {

// best_kernel takes the last supported entry of this table, so the order decides the default:
// where AVX-512 is available, avx512-gen wins over avx512.
constexpr Kernel kKernels[] = {
    {KernelId::portable, "portable", &scan_portable},
    {KernelId::sse41, "sse4.1", &scan_sse41},
    {KernelId::avx2, "avx2", &scan_avx2},
    {KernelId::avx512, "avx512", &scan_avx512},
    {KernelId::avx512_gen, "avx512-gen", &scan_avx512_gen},
};

struct CpuFeatures {
  bool sse41 = false;
  bool avx2 = false;
  bool avx512 = false;  // F and BW, with the OS saving the opmask and zmm state
};

#if defined(__x86_64__) || defined(_M_X64)
// xgetbv with ecx = 0 reads XCR0, which tells which register states the OS saves; detect_features
// calls it only after CPUID reports OSXSAVE.
std::uint64_t read_xcr0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return std::uint64_t{edx} << 32 | eax;
}

CpuFeatures detect_features() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Without leaf 1, every flag stays false.
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool ssse3 = (c >> 9) & 1;
  // The SSE4.1 kernel rotates and byte-swaps with pshufb, an SSSE3 instruction, so both bits are
  // required.
  f.sse41 = ssse3 && ((c >> 19) & 1);
  const bool osxsave = (c >> 27) & 1;
  const bool avx = (c >> 28) & 1;
  // Without OS support for the AVX state, neither xgetbv nor the wider kernels may be used; the
  // SSE4.1 result stands.
  if (!osxsave || !avx) return f;
  const std::uint64_t xcr0 = read_xcr0();
  const bool ymm_state = (xcr0 & 0x6) == 0x6;             // SSE and AVX registers
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;           // plus opmask, ZMM_Hi256, Hi16_ZMM
  if (!ymm_state || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  f.avx2 = (b >> 5) & 1;
  const bool avx512f = (b >> 16) & 1;
  const bool avx512bw = (b >> 30) & 1;
  // AVX-512 also requires the AVX2 flag, so a true avx512 implies a true avx2.
  f.avx512 = f.avx2 && zmm_state && avx512f && avx512bw;
  return f;
}
#else
CpuFeatures detect_features() { return {}; }
#endif

const CpuFeatures& features() {
  // A function-local static: detection runs once, on the first call, and C++ makes that
  // initialization thread-safe.
  static const CpuFeatures f = detect_features();
  return f;
}

// The kernel NonceScanner uses by default; null until first asked for.
std::atomic<const Kernel*> g_active{nullptr};

}  // namespace

std::span<const Kernel> all_kernels() { return kKernels; }

const Kernel& kernel_by_id(KernelId id) {
  for (const Kernel& k : kKernels) {
    if (k.id == id) return k;
  }
  platform::fatal("unknown search kernel");
}

bool kernel_supported(KernelId id) {
  switch (id) {
    case KernelId::portable: return true;
    case KernelId::sse41: return features().sse41;
    case KernelId::avx2: return features().avx2;
    case KernelId::avx512:
    case KernelId::avx512_gen: return features().avx512;
  }
  return false;
}

// Starts from portable, which is always supported.
const Kernel& best_kernel() {
  const Kernel* best = &kKernels[0];
  for (const Kernel& k : kKernels) {
    if (kernel_supported(k.id)) best = &k;
  }
  return *best;
}

// Picks best_kernel on first use. If two threads race, compare_exchange keeps whichever pointer
// was stored first and the loser adopts it from `expected`, so both return the same kernel.
const Kernel& active_kernel() {
  const Kernel* k = g_active.load(std::memory_order_acquire);
  if (k == nullptr) {
    k = &best_kernel();
    const Kernel* expected = nullptr;
    if (!g_active.compare_exchange_strong(expected, k, std::memory_order_acq_rel)) k = expected;
  }
  return *k;
}

// An unsupported id leaves the active kernel unchanged. Scanners already built keep the function
// pointer they copied.
bool set_active_kernel(KernelId id) {
  if (!kernel_supported(id)) return false;
  g_active.store(&kernel_by_id(id), std::memory_order_release);
  return true;
}

bool kernel_matches_reference(const Kernel& kernel) {
  struct Case {
    std::size_t header_len;
    std::uint64_t first;  // runs across a carry into the high nonce word
    std::uint32_t count;
  };
  // Each run crosses a high-word carry (0xFFFFFFD0 + 48 reaches 2^32, 0x7FFFFFFFFFFFFFF0 + 16
  // reaches 2^63), so the scanner must rebuild its job mid-run.
  const Case cases[] = {
      {MIN_HEADER_LEN, 0xFFFFFFD0u, 97},
      {MIN_HEADER_LEN + 12, 0x7FFFFFFFFFFFFFF0u, 37},
  };
  // A fixed seed makes the headers the same on every run.
  std::uint32_t seed = 0x9E3779B9u;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> header(c.header_len);
    for (auto& byte : header) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(seed >> 24);
    }
    // The reference: the straightforward per-candidate path.
    std::vector<Hash> hashes;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      put_nonce(header, c.first + i);
      hashes.push_back(header_hash(header));
    }
    Hash lowest = hashes[0];
    for (const Hash& h : hashes) lowest = std::min(lowest, h);
    Target below = lowest;  // lowest - 1: nothing in the run meets it
    // Subtracts one from the 32-byte big-endian value: trailing zero bytes become 0xFF and the
    // borrow moves left, so ..., 0x05, 0x00 becomes ..., 0x04, 0xFF.
    for (int i = 31; i >= 0 && below[i]-- == 0; --i) {
    }
    Target all_ones;
    all_ones.fill(0xFF);
    // The expected answer is the first candidate whose hash meets the target, or nullopt if none
    // does.
    for (const Target& target : {lowest, below, all_ones, hashes[c.count / 2]}) {
      std::optional<std::uint64_t> expected;
      for (std::uint32_t i = 0; i < c.count && !expected; ++i) {
        if (meets_target(hashes[i], target)) expected = c.first + i;
      }
      NonceScanner scanner(header, target, kernel);
      // Comparing the optionals fails the kernel on a wrong nonce, a missed hit or a false hit
      // alike.
      if (scanner.scan(c.first, c.count) != expected) return false;
    }
  }
  return true;
}

// A mismatch also makes portable the active kernel, so scanners built later through the default
// constructor use it; portable itself is not checked here.
const Kernel& select_kernel_with_self_check(const Kernel& candidate, platform::Console& console) {
  if (kernel_matches_reference(candidate)) return candidate;
  const Kernel& fallback = kernel_by_id(KernelId::portable);
  set_active_kernel(fallback.id);
  console.write_err("Warning: the " + std::string(candidate.name) +
                    " search kernel disagrees with the reference hash; using the portable "
                    "kernel\n");
  return fallback;
}

const Kernel& select_kernel_with_self_check() {
  return select_kernel_with_self_check(active_kernel(), platform::process_console());
}

}  // namespace tavren::pow
