#include "driver/job_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// The lengths of the 31 tracks at one pass, in frames (as --list gives them):
// track 7 alone is nearly a fifteenth of the whole.
const std::vector<int64_t> ALBUM = {
    5868088, 3724704, 4190922, 4603711, 4603685, 4424254, 8467199, 5539040, 4470978, 4030571, 4009264,
    4830711, 4764953, 4203942, 4291825, 3932739, 4377738, 4118816, 4701588, 4144584, 5679737, 3969781,
    2964470, 2915850, 2713040, 2735736, 2657236, 2893190, 3606443, 3278304, 2315561};

// The shortest any run of `lengths` on `workers` can be: no shorter than its
// longest job, nor than the whole shared out evenly.
double lower_bound(const std::vector<int64_t>& lengths, int workers) {
  const int64_t sum = std::accumulate(lengths.begin(), lengths.end(), int64_t{0});
  const int64_t longest = *std::max_element(lengths.begin(), lengths.end());
  return std::max(static_cast<double>(longest), static_cast<double>(sum) / workers);
}

// Hand-worked: each job to the first worker that comes free, the lowest
// place on a tie.
TEST(JobOrder, ListMakespanHandsEachJobToTheFirstFreeWorker) {
  struct makespan_case {
    std::vector<int64_t> lengths;
    std::vector<int32_t> order;
    int workers;
    int64_t makespan;
  };
  const makespan_case cases[] = {
      {{8, 5, 3, 1}, {0, 1, 2, 3}, 2, 9},   // 8+1 | 5+3
      {{1, 3, 5, 8}, {0, 1, 2, 3}, 2, 11},  // 1+5 | 3+8: the long one last
      {{2, 7, 3}, {1, 0, 2}, 1, 12},        // one worker: the sum
      {{2, 7, 3}, {0, 1, 2}, 0, 12},        // none counts as one
      {{4, 4, 4}, {2, 1, 0}, 5, 4},         // more workers than jobs
  };
  for (const makespan_case& c : cases) {
    SCOPED_TRACE(c.makespan);
    EXPECT_EQ(list_makespan(c.lengths, c.order, c.workers), c.makespan);
  }
}

// Lengths and workers in, the order out, and how long the run takes on them.
TEST(JobOrder, LongestFirstThenMovesThatEndTheRunSooner) {
  struct order_case {
    std::vector<int64_t> lengths;
    int workers;
    std::vector<int32_t> order;  // empty: any that keeps the bound
    int64_t at_most;
  };
  const order_case cases[] = {
      {{5, 3, 8, 1}, 2, {2, 0, 1, 3}, 9},
      {{4, 4, 4}, 2, {0, 1, 2}, 8},        // ties keep their order
      {{1, 2, 3}, 5, {2, 1, 0}, 3},        // a worker each
      {{2, 7, 3}, 1, {1, 2, 0}, 12},       // nothing to gain by moving
      {{3, 3, 2, 2, 2}, 2, {0, 1, 2, 3, 4}, 7},  // 6 is best, which no single move reaches
      // Longest first ends at 11 (5+3+3 | 5+3 | 4+4); moving a 3 ahead of
      // the 4s gives 10 (5+4 | 5+3 | 3+4+3), the best being 9.
      {{5, 5, 4, 4, 3, 3, 3}, 3, {}, 10},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lengths) + " on " + std::to_string(c.workers));
    const std::vector<int32_t> order = job_order(c.lengths, c.workers);
    if (!c.order.empty()) {
      EXPECT_EQ(order, c.order);
    }
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> every(c.lengths.size());
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(sorted, every) << "each job once";
    EXPECT_LE(list_makespan(c.lengths, order, c.workers), c.at_most);
  }
}

// The album on the machines it meets: in track order its tail is long (on
// 15 workers track 7 begins late); in the order given, every run is within
// 8% of the shortest there could be.
TEST(JobOrder, TheAlbumEndsCloseToTheBoundOnAnyNumberOfWorkers) {
  std::vector<int32_t> track_order(ALBUM.size());
  std::iota(track_order.begin(), track_order.end(), 0);
  EXPECT_GT(list_makespan(ALBUM, track_order, 15), 1.15 * lower_bound(ALBUM, 15));
  for (const int workers : {2, 3, 4, 6, 8, 12, 15, 16, 31}) {
    SCOPED_TRACE(workers);
    const std::vector<int32_t> order = job_order(ALBUM, workers);
    ASSERT_EQ(order.size(), ALBUM.size());
    EXPECT_LE(static_cast<double>(list_makespan(ALBUM, order, workers)), 1.08 * lower_bound(ALBUM, workers));
  }
}

}  // namespace
