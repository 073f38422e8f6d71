// Any bytes as a submit answer: the reader must not crash, and its verdict and record
// must match nlohmann-json's reading of the same bytes with the record rules on top.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rpc/records.h"
#include "support/records_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tavren::rpc::oracle::Verdict;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto ours = tavren::rpc::parse_submit_response(body);
  const auto theirs = tavren::rpc::oracle::read_submit(body);
  if (theirs.verdict == Verdict::Unknown) return 0;
  if (ours.has_value() != (theirs.verdict == Verdict::Accept)) {
    std::fprintf(stderr, "verdicts differ: reader %s, oracle %s\n", ours ? "accepts" : "rejects",
                 ours ? "rejects" : "accepts");
    std::abort();
  }
  if (ours && *ours != theirs.record) {
    std::fprintf(stderr, "both accept, but the records differ\n");
    std::abort();
  }
  return 0;
}
