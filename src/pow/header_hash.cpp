/*
 * Expands compact bits into a 32-byte big-endian target, writes a nonce into a header, hashes the
 * tagged header with the BLAKE3 library's incremental hasher, and compares a hash with a target
 * byte by byte.
 */
#include "pow/header_hash.h"

#include <blake3.h>

#include <cassert>
#include <cstring>

namespace tavren::pow {

Target target_from_bits(std::uint32_t bits) {
  Target target{};
  const std::uint32_t e = bits >> 24;
  const std::uint32_t m = bits & 0x7FFFFFu;
  if (e >= 33) {
    target.fill(0xFF);
  } else if (e <= 3) {
    // Small exponents shift the mantissa right: bits 0x02123456 give v = 0x1234, so target[30] is
    // 0x12 and target[31] is 0x34.
    const std::uint32_t v = m >> (8 * (3 - e));
    target[29] = static_cast<std::uint8_t>(v >> 16);
    target[30] = static_cast<std::uint8_t>(v >> 8);
    target[31] = static_cast<std::uint8_t>(v);
  } else {
    target[32 - e] = static_cast<std::uint8_t>(m >> 16);
    target[33 - e] = static_cast<std::uint8_t>(m >> 8);
    target[34 - e] = static_cast<std::uint8_t>(m);
  }
  return target;
}

void put_nonce(std::span<std::uint8_t> header, std::uint64_t nonce) {
  assert(header.size() >= MIN_HEADER_LEN);
  for (std::size_t i = 0; i < NONCE_SIZE; ++i) {
    header[NONCE_OFFSET + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
  }
}

Hash header_hash(std::span<const std::uint8_t> header) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, HEADER_TAG.data(), HEADER_TAG.size());
  blake3_hasher_update(&hasher, header.data(), header.size());
  Hash out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

bool meets_target(const Hash& hash, const Target& target) {
  // memcmp compares from byte 0, which makes the test a big-endian numeric comparison.
  return std::memcmp(hash.data(), target.data(), hash.size()) <= 0;
}

}  // namespace tavren::pow
