#include "driver/job_order.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <queue>

int64_t list_makespan(std::span<const int64_t> lengths, std::span<const int32_t> order, int workers) {
  if (workers < 1) workers = 1;
  // Each worker's end, the soonest first: ties go to the lowest place.
  using worker_end = std::pair<int64_t, int>;
  std::priority_queue<worker_end, std::vector<worker_end>, std::greater<>> ends;
  for (int w = 0; w < workers; ++w) ends.push({0, w});
  int64_t last = 0;
  for (const int32_t job : order) {
    const worker_end free = ends.top();
    ends.pop();
    const int64_t end = free.first + lengths[static_cast<size_t>(job)];
    last = std::max(last, end);
    ends.push({end, free.second});
  }
  return last;
}

std::vector<int32_t> job_order(std::span<const int64_t> lengths, int workers) {
  std::vector<int32_t> order(lengths.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return lengths[static_cast<size_t>(a)] > lengths[static_cast<size_t>(b)]; });
  // A job moved earlier, one at a time, wherever that ends the run sooner;
  // at most as many moves as jobs, each found by trying every one.
  int64_t best = list_makespan(lengths, order, workers);
  size_t moves = 0;
  for (bool moved = true; moved && moves < order.size(); ++moves) {
    moved = false;
    for (size_t from = 1; from < order.size() && !moved; ++from) {
      for (size_t to = 0; to < from && !moved; ++to) {
        std::vector<int32_t> tried = order;
        std::rotate(tried.begin() + static_cast<std::ptrdiff_t>(to), tried.begin() + static_cast<std::ptrdiff_t>(from),
                    tried.begin() + static_cast<std::ptrdiff_t>(from) + 1);
        const int64_t makespan = list_makespan(lengths, tried, workers);
        if (makespan < best) {
          best = makespan;
          order = std::move(tried);
          moved = true;
        }
      }
    }
  }
  return order;
}
