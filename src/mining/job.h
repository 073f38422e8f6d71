// One accepted unit of work, from its announcement to the end of its pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pow/header_hash.h"

namespace tavren::mining {

struct MiningJob {
  std::string job_id;
  std::uint64_t height = 0;
  std::uint64_t expected_reward = 0;  // base units
  std::uint32_t target_bits = 0;
  std::string coinbase_blinding_hex;  // opaque: sent back as it came
  std::vector<std::uint8_t> header;   // decoded header_blob_hex, as long as the node made it
  pow::Target target{};
};

}  // namespace tavren::mining
