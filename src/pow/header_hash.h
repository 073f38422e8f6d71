// The proof-of-work rule: where the nonce sits in a header, how the tagged header
// is hashed, how compact target bits expand, and when a hash is a solution.
//
// header_hash here is the straightforward form: a fresh BLAKE3 hasher fed the tag
// and the whole header. Every faster search kernel is checked against it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavren::pow {

using Hash = std::array<std::uint8_t, 32>;
using Target = std::array<std::uint8_t, 32>;

inline constexpr std::size_t MIN_HEADER_LEN = 160;
inline constexpr std::size_t NONCE_OFFSET = 152;
inline constexpr std::size_t NONCE_SIZE = 8;
inline constexpr std::string_view HEADER_TAG = "TVRN_BLOCK_HEADER_V1";

// Expands compact bits: exponent in the top byte, 23-bit mantissa, bit 23 ignored,
// exponents of 33 and more give the all-ones target.
Target target_from_bits(std::uint32_t bits);

// Writes the nonce into header bytes 152..159, least significant byte first.
// The header must hold at least MIN_HEADER_LEN bytes.
void put_nonce(std::span<std::uint8_t> header, std::uint64_t nonce);

// BLAKE3 of HEADER_TAG followed by the whole header.
Hash header_hash(std::span<const std::uint8_t> header);

// True when the hash, read big-endian, is at most the target.
bool meets_target(const Hash& hash, const Target& target);

}  // namespace tavren::pow
