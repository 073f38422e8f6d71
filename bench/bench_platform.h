// What the bench needs from the operating system: the reference library limited
// to AVX2, loaded from beside the bench where the build made it (see
// CMakeLists.txt), and the load average.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tavren::bench {

class ReferenceAvx2 {
 public:
  // nullopt when the module is not there (or not built for this platform).
  static std::optional<ReferenceAvx2> load();

  // BLAKE3 of `data` with the loaded library; 32 bytes into out.
  void hash(std::span<const std::uint8_t> data, std::uint8_t* out) const;

 private:
  void (*init_)(void*) = nullptr;
  void (*update_)(void*, const void*, std::size_t) = nullptr;
  void (*finalize_)(const void*, std::uint8_t*, std::size_t) = nullptr;
};

// The one-minute load average, where the system tells it.
std::optional<double> load_average();

}  // namespace tavren::bench
