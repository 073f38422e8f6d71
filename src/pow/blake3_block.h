// The BLAKE3 block function in plain scalar code, and the constants it needs.
//
// The library hides its compression function behind the incremental hasher; the
// search keeps a midstate across candidates, so it needs the block function
// itself. Everything here is checked against the library through header_hash.
//
// The vector kernels do not include this file: they are built with their own
// instruction-set flags and must not share inline functions with plain code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavren::pow::blake3 {

inline constexpr std::size_t BLOCK_LEN = 64;
inline constexpr std::size_t CHUNK_LEN = 1024;

// Domain flags of the compression function.
inline constexpr std::uint32_t CHUNK_START = 1u << 0;
inline constexpr std::uint32_t CHUNK_END = 1u << 1;
inline constexpr std::uint32_t PARENT = 1u << 2;
inline constexpr std::uint32_t ROOT = 1u << 3;

inline constexpr std::array<std::uint32_t, 8> IV = {
    0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// Message word order of each of the seven rounds.
inline constexpr std::uint8_t MSG_SCHEDULE[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

constexpr std::uint32_t rotr(std::uint32_t w, int c) { return (w >> c) | (w << (32 - c)); }

constexpr std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The two halves of the quarter-round, apart so that callers can stop between them.
constexpr void g_first_half(Words16& v, int a, int b, int c, int d, std::uint32_t x) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
}

constexpr void g_second_half(Words16& v, int a, int b, int c, int d, std::uint32_t y) {
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

constexpr void g(Words16& v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  g_first_half(v, a, b, c, d, x);
  g_second_half(v, a, b, c, d, y);
}

constexpr void round_fn(Words16& v, const Words16& m, int r) {
  const std::uint8_t* s = MSG_SCHEDULE[r];
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// The sixteen state words before round 1.
constexpr Words16 initial_state(const Words8& cv, std::uint64_t counter, std::uint32_t block_len,
                                std::uint32_t flags) {
  return {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
          IV[0], IV[1], IV[2], IV[3], static_cast<std::uint32_t>(counter),
          static_cast<std::uint32_t>(counter >> 32), block_len, flags};
}

// The new chaining value: the first eight output words.
constexpr Words8 compress(const Words8& cv, const Words16& m, std::uint64_t counter,
                          std::uint32_t block_len, std::uint32_t flags) {
  Words16 v = initial_state(cv, counter, block_len, flags);
  for (int r = 0; r < 7; ++r) round_fn(v, m, r);
  Words8 out{};
  for (int i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
  return out;
}

// A block of up to 64 bytes as message words, zero-padded.
constexpr Words16 block_words(const std::uint8_t* bytes, std::size_t len) {
  std::uint8_t block[BLOCK_LEN] = {};
  for (std::size_t i = 0; i < len && i < BLOCK_LEN; ++i) block[i] = bytes[i];
  Words16 m{};
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  return m;
}

}  // namespace tavren::pow::blake3
