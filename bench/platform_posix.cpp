#include <blake3.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench_platform.h"

namespace tavren::bench {

std::optional<ReferenceAvx2> ReferenceAvx2::load() {
  std::string dir(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", dir.data(), dir.size());
  if (n <= 0) return std::nullopt;
  dir.resize(static_cast<std::size_t>(n));
  dir.erase(dir.find_last_of('/') + 1);
  void* module = dlopen((dir + "tavren_bench_blake3_avx2.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return std::nullopt;
  ReferenceAvx2 lib;
  lib.init_ = reinterpret_cast<void (*)(void*)>(dlsym(module, "blake3_hasher_init"));
  lib.update_ = reinterpret_cast<void (*)(void*, const void*, std::size_t)>(
      dlsym(module, "blake3_hasher_update"));
  lib.finalize_ = reinterpret_cast<void (*)(const void*, std::uint8_t*, std::size_t)>(
      dlsym(module, "blake3_hasher_finalize"));
  if (!lib.init_ || !lib.update_ || !lib.finalize_) return std::nullopt;
  return lib;  // the module stays loaded for the life of the process
}

void ReferenceAvx2::hash(std::span<const std::uint8_t> data, std::uint8_t* out) const {
  blake3_hasher hasher;
  init_(&hasher);
  update_(&hasher, data.data(), data.size());
  finalize_(&hasher, out, BLAKE3_OUT_LEN);
}

std::optional<double> load_average() {
  double load = 0;
  if (getloadavg(&load, 1) != 1) return std::nullopt;
  return load;
}

}  // namespace tavren::bench
