#include "bench_platform.h"

namespace tavren::bench {

// Not built for Windows: the bench prints the figures it has.
std::optional<ReferenceAvx2> ReferenceAvx2::load() { return std::nullopt; }

void ReferenceAvx2::hash(std::span<const std::uint8_t>, std::uint8_t*) const {}

std::optional<double> load_average() { return std::nullopt; }

}  // namespace tavren::bench
