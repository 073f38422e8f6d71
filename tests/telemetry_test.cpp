#include "pow/telemetry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tavren::pow {
namespace {

using namespace std::chrono_literals;

TEST(TelemetryLine, FormatAndZeroRate) {
  struct Case {
    std::uint64_t total, last_total;
    std::chrono::nanoseconds elapsed;
    std::optional<std::string> line;
  } cases[] = {
      {5000000, 1000000, 2050ms, "[Telemetry] Hashrate: 1.95 MH/s | Total Hashes: 5000000\n"},
      {100000, 0, 2s, "[Telemetry] Hashrate: 0.05 MH/s | Total Hashes: 100000\n"},
      // Fixed notation however large the rate, and a total without separators.
      {250000000000, 0, 2s, "[Telemetry] Hashrate: 125000.00 MH/s | Total Hashes: 250000000000\n"},
      {1234500000, 1234400000, 2001ms, "[Telemetry] Hashrate: 0.05 MH/s | Total Hashes: 1234500000\n"},
      {700000, 700000, 2s, std::nullopt},
      {0, 0, 2s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(telemetry_line(c.total, c.last_total, c.elapsed), c.line) << c.total;
  }
}

// The task itself on a short interval: a line only after an interval with new
// batches, and the interval base renewed whether or not a line was printed.
TEST(TelemetryTask, PrintsOnlyIntervalsWithReportedBatches) {
  boost::asio::io_context io;
  auto counter = std::make_shared<HashCounter>();
  std::vector<std::string> lines;
  boost::asio::co_spawn(io,
                        telemetry_task(counter, 40ms, [&](std::string_view l) { lines.emplace_back(l); }),
                        boost::asio::detached);
  io.run_for(200ms);
  EXPECT_TRUE(lines.empty());

  counter->total.fetch_add(REPORT_BATCH);
  io.run_for(60ms);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[Telemetry] Hashrate: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" MH/s | Total Hashes: 100000\n")) << lines[0];

  // Nothing new: no line, however many intervals pass.
  io.run_for(200ms);
  EXPECT_EQ(lines.size(), 1u);

  // After the idle spell the line counts only the last interval's batch: a rate
  // near 0.1 / 0.04 s / 1e6 = 2.5 MH/s, not one spread over the whole run.
  counter->total.fetch_add(REPORT_BATCH);
  io.run_for(60ms);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" MH/s | Total Hashes: 200000\n")) << lines[1];
  const double rate = std::stod(lines[1].substr(std::string("[Telemetry] Hashrate: ").size()));
  EXPECT_GT(rate, 0.5);
  EXPECT_LE(rate, 2.5);
}

}  // namespace
}  // namespace tavren::pow
