// tavren-bench: how fast this machine searches nonces, kernel by kernel.
//
// One core: the reference BLAKE3 library's bulk rate C (bytes per second over a
// 16 MiB buffer, divided by 64 bytes per compression), the straightforward
// per-candidate path, and every kernel the processor supports, each also as a
// multiple of C (and the AVX2 kernel of the library limited to AVX2, C2). Then the chosen kernel on all cores, one scanner per thread, as
// a multiple of its one-core rate. Every figure is the median of several timed
// runs; candidates are tested against the zero target, so no run ends early.
//
//   tavren-bench [--seconds S] [--runs N] [--kernel NAME]
#include <blake3.h>
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "pow/header_hash.h"
#include "pow/kernel.h"
#include "pow/scan.h"
#include "bench_platform.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

namespace {

using namespace tavren;
using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 1.0;
  int runs = 3;
  std::optional<pow::KernelId> kernel;  // all-core run; default: the dispatch's choice
};

[[noreturn]] void usage(std::string_view problem) {
  std::string names;
  for (const auto& k : pow::all_kernels()) {
    names += ' ';
    names += k.name;
  }
  platform::write_err(fmt::format(
      "tavren-bench: {}\nusage: tavren-bench [--seconds S] [--runs N] [--kernel NAME]\n"
      "kernels:{}\n",
      problem, names));
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + std::string(arg));
    const std::string_view value = argv[++i];
    if (arg == "--seconds") {
      o.seconds = std::atof(std::string(value).c_str());
      if (!(o.seconds > 0 && o.seconds < 600)) usage("bad --seconds");
    } else if (arg == "--runs") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), o.runs);
      if (ec != std::errc{} || p != value.data() + value.size() || o.runs < 1 || o.runs > 99) {
        usage("bad --runs");
      }
    } else if (arg == "--kernel") {
      for (const auto& k : pow::all_kernels()) {
        if (k.name == value) o.kernel = k.id;
      }
      if (!o.kernel) usage("unknown kernel " + std::string(value));
      if (!pow::kernel_supported(*o.kernel)) usage(std::string(value) + " is not supported here");
    } else {
      usage("unknown option " + std::string(arg));
    }
  }
  return o;
}

std::string processor_name() {
#if defined(__x86_64__) || defined(_M_X64)
  unsigned regs[12] = {};
  if (__get_cpuid(0x80000000u, &regs[0], &regs[1], &regs[2], &regs[3]) &&
      regs[0] >= 0x80000004u) {
    std::string name;
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      unsigned r[4];
      __get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]);
      for (unsigned w : r) {
        for (int b = 0; b < 4; ++b) name += static_cast<char>((w >> (8 * b)) & 0xFF);
      }
    }
    name.erase(name.find_last_not_of(std::string_view(" \0", 2)) + 1);
    name.erase(0, name.find_first_not_of(' '));
    return name;
  }
#endif
  return "unknown processor";
}

// One timed run: units per second of `step` (which returns the units it did)
// over `seconds` of processor time of the process. With one thread at work that
// is the time the thread ran, so other programs taking turns on the core do not
// lower the figure (they can still share its caches).
double timed_rate(const Options& o, const std::function<std::uint64_t()>& step) {
  const auto budget = static_cast<std::clock_t>(o.seconds * CLOCKS_PER_SEC);
  const std::clock_t start = std::clock();
  std::clock_t now = start;
  double units = 0;
  do {
    units += static_cast<double>(step());
    now = std::clock();
  } while (now - start < budget);
  return units * CLOCKS_PER_SEC / static_cast<double>(now - start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::uint8_t> bench_header() {
  std::vector<std::uint8_t> header(pow::MIN_HEADER_LEN);
  std::uint32_t x = 12345;
  for (auto& b : header) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return header;
}

constexpr std::uint32_t kRun = 8192;  // nonces per scan call, as a worker might ask

struct AllCoreRate {
  double wall;       // candidates per second of wall time
  double processor;  // per second of processor time, times the threads
};

// `threads` scanners on their own threads. The second figure is what the threads
// did while they ran, scaled to all of them running all the time: what the cores
// give when the machine is otherwise quiet (and less than that when they are
// hyperthreads of one core or otherwise share their execution units).
AllCoreRate all_core_rate(const Options& o, const pow::Kernel& kernel, unsigned threads) {
  const auto header = bench_header();
  std::vector<double> rates;
  std::vector<double> processor_rates;
  for (int r = 0; r < o.runs + 1; ++r) {  // the first run warms up
    std::atomic<bool> running{true};
    std::vector<std::uint64_t> counts(threads * 8, 0);  // one cache line apart
    std::latch ready(threads + 1);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        pow::NonceScanner scanner(header, pow::Target{}, kernel);
        std::uint64_t next = std::uint64_t{t} << 48;
        std::uint64_t done = 0;
        ready.arrive_and_wait();
        while (running.load(std::memory_order_relaxed)) {
          const auto hit = scanner.scan(next, kRun);
          const std::uint64_t n = hit ? *hit - next + 1 : kRun;
          next += n;
          done += n;
        }
        counts[t * 8] = done;
      });
    }
    ready.arrive_and_wait();
    const auto start = Clock::now();
    const std::clock_t processor_start = std::clock();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    running.store(false);
    const auto end = Clock::now();
    for (auto& w : workers) w.join();
    const std::clock_t processor_end = std::clock();
    double total = 0;
    for (unsigned t = 0; t < threads; ++t) total += static_cast<double>(counts[t * 8]);
    if (r > 0) {
      rates.push_back(total / std::chrono::duration<double>(end - start).count());
      processor_rates.push_back(total * threads * CLOCKS_PER_SEC /
                                static_cast<double>(processor_end - processor_start));
    }
  }
  return {median(rates), median(processor_rates)};
}

void line(std::string_view text) { platform::write_out(std::string(text) + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  platform::prepare_console();
  const Options o = parse_options(argc, argv);
  const auto threads = static_cast<unsigned>(platform::logical_processor_count());

  line(fmt::format("tavren-bench: BLAKE3 nonce search with a {}-byte header",
                   pow::MIN_HEADER_LEN));
  line(fmt::format("processor: {}, {} logical processors", processor_name(), threads));
  line(fmt::format("each figure: median of {} runs of {:.1f} s; one core: per second of processor "
                   "time, all cores: per second of wall time",
                   o.runs, o.seconds));
  if (const auto load = bench::load_average()) {
    line(fmt::format("load average when started: {:.2f} (other programs lower the all-core figure)",
                     *load));
  }
  // The one-core rows are measured in turns, run by run, so that a change in the
  // machine's load touches all of them alike; each figure is a median.
  struct Row {
    std::string label;
    std::function<std::uint64_t()> step;
    std::vector<double> rates;
  };
  std::vector<Row> rows;

  // C: the reference library hashing one long buffer; bytes, made compressions below.
  std::vector<std::uint8_t> buffer(16u << 20);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 31);
  std::uint8_t sink[BLAKE3_OUT_LEN];
  rows.push_back({"C", [&] {
                    blake3_hasher hasher;
                    blake3_hasher_init(&hasher);
                    blake3_hasher_update(&hasher, buffer.data(), buffer.size());
                    blake3_hasher_finalize(&hasher, sink, sizeof sink);
                    return std::uint64_t{buffer.size()};
                  }, {}});
  const auto avx2_lib = bench::ReferenceAvx2::load();
  if (avx2_lib && pow::kernel_supported(pow::KernelId::avx2)) {
    rows.push_back({"C2", [&] {
                      avx2_lib->hash(buffer, sink);
                      return std::uint64_t{buffer.size()};
                    }, {}});
  }

  auto header = bench_header();
  const pow::Target zero{};
  std::uint64_t plain_nonce = 0;
  rows.push_back({"straightforward", [&] {
                    for (int i = 0; i < 256; ++i) {
                      pow::put_nonce(header, plain_nonce++);
                      if (pow::meets_target(pow::header_hash(header), zero)) break;
                    }
                    return std::uint64_t{256};
                  }, {}});

  // Each kernel scans with the zero target, so no run ends early.
  std::vector<pow::NonceScanner> scanners;
  std::vector<std::uint64_t> next_nonce;
  std::vector<const pow::Kernel*> measured;
  for (const pow::Kernel& k : pow::all_kernels()) {
    if (pow::kernel_supported(k.id)) measured.push_back(&k);
  }
  scanners.reserve(measured.size());
  next_nonce.assign(measured.size(), 0);
  for (std::size_t i = 0; i < measured.size(); ++i) {
    scanners.emplace_back(header, zero, *measured[i]);
    rows.push_back({std::string(measured[i]->name), [&, i] {
                      const auto hit = scanners[i].scan(next_nonce[i], kRun);
                      const std::uint64_t done = hit ? *hit - next_nonce[i] + 1 : kRun;
                      next_nonce[i] += done;
                      return done;
                    }, {}});
  }

  for (Row& row : rows) row.step();  // warm up: caches, the vector units' power state
  for (int r = 0; r < o.runs; ++r) {
    for (Row& row : rows) row.rates.push_back(timed_rate(o, row.step));
  }
  const auto rate_of = [&](std::string_view label) -> std::optional<double> {
    for (const Row& row : rows) {
      if (row.label == label) return median(row.rates);
    }
    return std::nullopt;
  };

  line("");
  line("One core");
  const double c = *rate_of("C") / 64;
  line(fmt::format("  C   reference library, bulk 16 MiB     {:8.1f} MB/s = {:7.2f} M compressions/s",
                   c * 64 / 1e6, c / 1e6));
  const std::optional<double> c_avx2 = rate_of("C2");
  if (c_avx2) {
    line(fmt::format("  C2  the same, limited to AVX2          {:8.1f} MB/s = {:7.2f} M compressions/s",
                     *c_avx2 / 1e6, *c_avx2 / 64 / 1e6));
  }
  line("");
  line("  path                                  MH/s      x C");
  const double straightforward = *rate_of("straightforward");
  line(fmt::format("  {:<34}  {:8.2f}  {:7.3f}", "straightforward (fresh hasher)",
                   straightforward / 1e6, straightforward / c));

  const pow::Kernel& chosen = o.kernel ? pow::kernel_by_id(*o.kernel) : pow::best_kernel();
  for (const pow::Kernel& k : pow::all_kernels()) {
    const std::string label = std::string(k.name) + " kernel" +
                              (&k == &pow::best_kernel() ? " (dispatch)" : "");
    const auto rate = rate_of(k.name);
    if (!rate) {
      line(fmt::format("  {:<34}  not supported here", label));
      continue;
    }
    std::string note;
    if (k.id == pow::KernelId::portable) {
      note = fmt::format("   {:.2f} x straightforward", *rate / straightforward);
    } else if (k.id == pow::KernelId::avx2 && c_avx2) {
      note = fmt::format("   {:.2f} x C2", *rate / (*c_avx2 / 64));
    }
    line(fmt::format("  {:<34}  {:8.2f}  {:7.3f}{}", label, *rate / 1e6, *rate / c, note));
  }
  const double chosen_rate = *rate_of(chosen.name);
  buffer = {};

  line("");
  const AllCoreRate all = all_core_rate(o, chosen, threads);
  line(fmt::format("All cores: {} threads, one {} scanner each", threads, chosen.name));
  line(fmt::format("  per second of wall time               {:8.2f} MH/s = {:.2f} x one core",
                   all.wall / 1e6, all.wall / chosen_rate));
  line(fmt::format("  per second of processor time, x {}     {:8.2f} MH/s = {:.2f} x one core",
                   threads, all.processor / 1e6, all.processor / chosen_rate));
  return 0;
}
