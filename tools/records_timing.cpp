// Times parse_work_response on large bodies whose bulk is unknown members nested
// close to the depth bound, to show that reading stays linear in the body size.
// Usage: records-timing [MEGABYTES...]   (default: 1 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rpc/records.h"

namespace {

// One unknown member: `levels` objects and arrays in turn, each holding a string with
// escapes, numbers (one beyond any double) and literals beside the next level.
std::string nested_member(int index, std::size_t levels) {
  std::string open;
  std::string close;
  for (std::size_t level = 0; level < levels; ++level) {
    if (level % 2 == 0) {
      open += R"({"s\u00e9":"text \"quoted\" \ud83d\ude00","n":-12.5e-3,"big":1e400,"k":)";
      close += '}';
    } else {
      open += R"([true,null,18446744073709551616,"x",)";
      close += ']';
    }
  }
  std::reverse(close.begin(), close.end());
  std::string member = "\"unknown";
  member += std::to_string(index);
  member += "\":";
  member += open;
  member += '0';
  member += close;
  return member;
}

std::string body_of_size(std::size_t bytes, std::size_t levels) {
  std::string body = R"({"job_id":"j1","height":7,"target_bits":486604799,"header_blob_hex":"00ff",)"
                     R"("expected_reward":500000000,"coinbase_blinding_hex":"ab")";
  for (int i = 0; body.size() < bytes; ++i) {
    body += ',';
    body += nested_member(i, levels);
  }
  body += '}';
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes_mb;
  for (int i = 1; i < argc; ++i) sizes_mb.push_back(std::atof(argv[i]));
  if (sizes_mb.empty()) sizes_mb = {1, 10};
  // The record is one level; its members may nest MAX_JSON_DEPTH - 1 more.
  const std::size_t levels = tavren::rpc::MAX_JSON_DEPTH - 1;
  for (double mb : sizes_mb) {
    const std::string body = body_of_size(static_cast<std::size_t>(mb * 1e6), levels);
    double best = 1e30;
    const int runs = mb <= 10 ? 7 : 3;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const auto parsed = tavren::rpc::parse_work_response(body);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (!parsed || parsed->job_id != "j1") {
        std::fprintf(stderr, "records-timing: the body was rejected\n");
        return 1;
      }
      best = std::min(best, took.count());
    }
    std::printf("%9zu bytes, nesting %zu: best of %d %8.2f ms, %7.1f MB/s\n", body.size(), levels + 1,
                runs, best * 1e3, static_cast<double>(body.size()) / best / 1e6);
  }
  return 0;
}
