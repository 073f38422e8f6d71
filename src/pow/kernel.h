// The nonce-search kernels: one signature, one implementation per instruction set,
// one place that picks the kernel the search uses.
//
// A kernel handles jobs whose nonce block is the final block of the only chunk
// (headers of 160 to 172 bytes: tag + header end inside the third block). It starts
// from a per-job state that already holds every step of the first round that does
// not depend on the nonce's low word, runs the remaining six rounds on many
// candidates at once, and computes only the output word that the target test
// needs first. It flags candidates whose first four hash bytes are at most the
// target's; the caller finishes those with the full 32-byte test.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavren::platform {
class Console;
}

namespace tavren::pow {

// The per-job input of a kernel. The layout is fixed: the generated assembly
// kernels read it by offset (v at 0, m at 64, target_prefix at 128, zero_tail at
// 132).
struct alignas(64) KernelJob {
  // The state after round 1 of the nonce block, except the part of its
  // G(1, 6, 11, 12) that follows the low nonce word: v[1] holds a + b there
  // (the nonce is the one term still to add), v[6], v[11], v[12] hold b, c, d.
  std::uint32_t v[16];
  // The nonce block's message words. m[11] is each candidate's low nonce word and
  // is not read from here; m[12] is the high word, fixed for the job.
  std::uint32_t m[16];
  // The first four target bytes as a big-endian number.
  std::uint32_t target_prefix;
  // m[13], m[14] and m[15] are zero (the usual 160-byte header): a kernel may
  // leave out their additions.
  std::uint32_t zero_tail;
};

// Tests the low nonce words first, first + 1, ..., first + count - 1 (the caller
// guarantees first + count <= 2^32) in ascending order. Returns the offset of the
// first candidate whose first four hash bytes, read big-endian, are at most
// job.target_prefix, or count when there is none. No allocation, no lock.
using KernelFn = std::uint32_t (*)(const KernelJob& job, std::uint32_t first,
                                   std::uint32_t count);

std::uint32_t scan_portable(const KernelJob& job, std::uint32_t first, std::uint32_t count);
std::uint32_t scan_sse41(const KernelJob& job, std::uint32_t first, std::uint32_t count);
std::uint32_t scan_avx2(const KernelJob& job, std::uint32_t first, std::uint32_t count);
std::uint32_t scan_avx512(const KernelJob& job, std::uint32_t first, std::uint32_t count);
// Straight-line assembly with its own schedule and register allocation, written
// by tools/gen_kernel_avx512.py.
std::uint32_t scan_avx512_gen(const KernelJob& job, std::uint32_t first, std::uint32_t count);

enum class KernelId { portable, sse41, avx2, avx512, avx512_gen };

struct Kernel {
  KernelId id;
  std::string_view name;
  KernelFn fn;
};

// Every kernel this build holds, slowest first.
std::span<const Kernel> all_kernels();
const Kernel& kernel_by_id(KernelId id);

// True when the processor and the operating system support the kernel's
// instructions and register state.
bool kernel_supported(KernelId id);

// The fastest supported kernel.
const Kernel& best_kernel();

// The kernel that NonceScanner uses when it is not given one: best_kernel() until
// set_active_kernel() chooses another. Tests and tavren-bench use the override;
// the miner's own options never reach it.
const Kernel& active_kernel();
// False (and no change) when the kernel is not supported here.
bool set_active_kernel(KernelId id);

// Runs the kernel through the whole search on fixed jobs and compares every
// result with the straightforward per-candidate path.
bool kernel_matches_reference(const Kernel& kernel);

// The miner's start-up check: tests `candidate` against the reference once. When
// it agrees nothing changes; when it disagrees the portable kernel becomes active
// and one line on the console's standard error says so. Returns the kernel the
// search uses afterwards.
const Kernel& select_kernel_with_self_check(const Kernel& candidate, platform::Console& console);
// The same for active_kernel() on the process console.
const Kernel& select_kernel_with_self_check();

}  // namespace tavren::pow
