#include "pow/search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavren::pow {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMax = UINT64_MAX;

// Polls `pred` until it holds or `timeout` passes.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A header whose lowest winning nonce under kFixtureBits lies between the second
// and third report batch: a worker on it fails ~287000 candidates, then wins.
constexpr std::uint32_t kFixtureBits = 0x1E37EC4E;
std::vector<std::uint8_t> fixture_header() {
  std::vector<std::uint8_t> header(160);
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 4 + 7);
  return header;
}

std::uint64_t lowest_winning_nonce(std::vector<std::uint8_t> header, const Target& target,
                                   std::uint64_t from) {
  for (std::uint64_t nonce = from;; ++nonce) {
    put_nonce(header, nonce);
    if (meets_target(header_hash(header), target)) return nonce;
  }
}

const Target kNever = target_from_bits(0);             // only an all-zero hash meets it
const Target kAlways = target_from_bits(0x21000000);  // every hash meets it

WorkerTask task_for(std::vector<std::uint8_t> header, const Target& target, std::uint64_t index,
                    std::uint64_t count) {
  return {std::move(header), std::make_shared<SearchControl>(), std::make_shared<HashCounter>(),
          index, count, target};
}

TEST(NonceRange, SplitsTheSpaceBelowTheTopNonces) {
  struct Case {
    std::uint64_t index, count;
    NonceRange range;
  } cases[] = {
      {0, 1, {0, 0xFFFFFFFFFFFFFFFF}},
      {0, 2, {0, 0x7FFFFFFFFFFFFFFF}},
      {1, 2, {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFE}},
      {0, 4, {0, 0x3FFFFFFFFFFFFFFF}},
      {1, 4, {0x3FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFE}},
      {2, 4, {0x7FFFFFFFFFFFFFFE, 0xBFFFFFFFFFFFFFFD}},
      {3, 4, {0xBFFFFFFFFFFFFFFD, 0xFFFFFFFFFFFFFFFC}},
      {15, 16, {0xEFFFFFFFFFFFFFF1, 0xFFFFFFFFFFFFFFF0}},
      {kMax - 1, kMax, {kMax - 1, kMax}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nonce_range(c.index, c.count), c.range) << c.index << "/" << c.count;
  }
  // Contiguous: each range ends where the next begins.
  for (std::uint64_t count : {3u, 7u, 16u}) {
    for (std::uint64_t i = 0; i + 1 < count; ++i) {
      EXPECT_EQ(nonce_range(i, count).end, nonce_range(i + 1, count).start);
    }
  }
}

TEST(SearchNonces, FindsTheLowestWinningNonceAndReportsWholeBatches) {
  const Target target = target_from_bits(kFixtureBits);
  const std::uint64_t expected = lowest_winning_nonce(fixture_header(), target, 0);
  ASSERT_GT(expected, 2 * REPORT_BATCH) << "fixture should fail over two batches first";
  ASSERT_LT(expected, 3 * REPORT_BATCH);

  auto task = task_for(fixture_header(), target, 0, 1);
  auto control = task.control;
  auto counter = task.counter;
  search_nonces(std::move(task));
  EXPECT_EQ(control->solution(), expected);
  EXPECT_EQ(control->found_nonce.load(), expected);
  EXPECT_FALSE(control->running.load());
  // 287k failures: two whole batches are reported, the rest never is.
  EXPECT_EQ(counter->total.load(), 2 * REPORT_BATCH);
}

TEST(SearchNonces, StartsAtTheRangeStartOfEachWorker) {
  const Target target = target_from_bits(kFixtureBits);
  // The second of three workers starts at step; its first winner is searched from there.
  const std::uint64_t start = nonce_range(1, 3).start;
  auto task = task_for(fixture_header(), target, 1, 3);
  auto control = task.control;
  search_nonces(std::move(task));
  EXPECT_EQ(control->solution(), lowest_winning_nonce(fixture_header(), target, start));
}

TEST(SearchNonces, NonceZeroIsPublishedAsASolution) {
  auto task = task_for(fixture_header(), kAlways, 0, 1);
  auto control = task.control;
  auto counter = task.counter;
  search_nonces(std::move(task));
  EXPECT_EQ(control->solution(), std::optional<std::uint64_t>(0));
  EXPECT_FALSE(control->running.load());
  EXPECT_EQ(counter->total.load(), 0u);  // the winning candidate is not counted
}

TEST(SearchNonces, TheTopNoncesStayUntested) {
  // With 2^64 - 1 workers each range holds one nonce; the last one ends below 2^64 - 1.
  auto last = task_for(fixture_header(), kAlways, kMax - 1, kMax);
  auto control = last.control;
  search_nonces(std::move(last));
  EXPECT_EQ(control->solution(), kMax - 1);

  // An exhausted range ends the worker quietly: nothing found, nothing reported,
  // the search still marked running (only a finder or the loop clears it).
  auto exhausted = task_for(fixture_header(), kNever, kMax - 1, kMax);
  control = exhausted.control;
  auto counter = exhausted.counter;
  search_nonces(std::move(exhausted));
  EXPECT_EQ(control->solution(), std::nullopt);
  EXPECT_TRUE(control->running.load());
  EXPECT_EQ(counter->total.load(), 0u);
}

TEST(SearchNonces, ShortHeaderIsNeverSearched) {
  auto task = task_for(std::vector<std::uint8_t>(MIN_HEADER_LEN - 1), kAlways, 0, 1);
  auto control = task.control;
  search_nonces(std::move(task));
  EXPECT_EQ(control->solution(), std::nullopt);
  EXPECT_TRUE(control->running.load());
}

TEST(StartSearch, StartsNoWorkerForZeroCountOrShortHeader) {
  auto counter = std::make_shared<HashCounter>();
  const auto header = fixture_header();
  for (auto [length, count] : {std::pair<std::size_t, std::uint64_t>{160, 0}, {159, 1}, {0, 4}}) {
    auto handles = start_search(std::span(header).first(length), kAlways, count, counter);
    EXPECT_TRUE(handles.threads.empty()) << length << " " << count;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(handles.control->solution(), std::nullopt);
    EXPECT_TRUE(handles.control->running.load());
    EXPECT_EQ(handles.control.use_count(), 1);
    stop_search(std::move(handles));
  }
}

TEST(StartSearch, NonceZeroWithOneWorker) {
  auto counter = std::make_shared<HashCounter>();
  auto handles = start_search(fixture_header(), kAlways, 1, counter);
  auto control = handles.control;
  ASSERT_TRUE(eventually([&] { return control->solution().has_value(); }));
  EXPECT_EQ(control->solution(), std::optional<std::uint64_t>(0));
  stop_search(std::move(handles));
}

TEST(StartSearch, ASolutionStopsEveryWorker) {
  auto counter = std::make_shared<HashCounter>();
  const Target target = target_from_bits(kFixtureBits);
  auto handles = start_search(fixture_header(), target, 2, counter);
  ASSERT_EQ(handles.threads.size(), 2u);
  auto control = handles.control;
  ASSERT_TRUE(eventually([&] { return control->solution().has_value(); }));
  // Without any stop from us, both workers end: the finder cleared `running`.
  EXPECT_TRUE(eventually([&] { return control.use_count() == 2; }));
  EXPECT_FALSE(control->running.load());
  auto header = fixture_header();
  put_nonce(header, *control->solution());
  EXPECT_TRUE(meets_target(header_hash(header), target));
  EXPECT_EQ(counter->total.load() % REPORT_BATCH, 0u);
  stop_search(std::move(handles));
}

TEST(StopSearch, WorkersEndAndTheCounterHoldsWholeBatches) {
  auto counter = std::make_shared<HashCounter>();
  auto handles = start_search(fixture_header(), kNever, 2, counter);
  auto control = handles.control;
  ASSERT_TRUE(eventually([&] { return counter->total.load() >= REPORT_BATCH; }));
  stop_search(std::move(handles));
  EXPECT_FALSE(control->running.load());
  // Detached workers let go of the control record once they see the stop.
  EXPECT_TRUE(eventually([&] { return control.use_count() == 1; }));
  const auto total = counter->total.load();
  EXPECT_EQ(total % REPORT_BATCH, 0u);
  EXPECT_EQ(control->solution(), std::nullopt);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(counter->total.load(), total) << "no worker reports after it ended";
}

}  // namespace
}  // namespace tavren::pow
