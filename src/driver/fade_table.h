// The run's one table of fade gains, made in slices by whichever thread
// claims each: the pool's helpers, and any track that reaches its first
// faded frame before the table is whole, which makes the slices nobody has
// claimed yet and then waits only for those being made. So no thread ever
// waits for work that waits in the pool's queue, whatever the queue's order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/loopcut_core.h"
#include "driver/worker_pool.h"

struct fade_table {
  loopcut::fade_gain_table gains;  // not cleared before it is filled
  int32_t pattern = 0;
  int32_t slices = 0;
  std::atomic<int32_t> claimed{0};
  std::mutex mutex;
  std::condition_variable whole;
  int32_t made = 0;  // guarded by the mutex
};

// The most threads worth making the table: a 30 s table is some 20 ms of
// work, worth a few threads, not more.
constexpr int FADE_TABLE_HELPERS = 4;

// Room for the table of a run with `options`, nothing made yet.
void start_fade_table(fade_table& table, const loopcut::run_options& options);

// Has `helpers` of the pool's threads make the table, ahead of any track;
// in a pool without threads, here and now.
void make_fade_table(fade_table& table, worker_pool& pool, int helpers);

// Before a track's first faded frame: the table whole, helping to make it.
void await_fade_table(fade_table& table);

// The gains as a render takes them, whole once await_fade_table returns.
std::span<const double> fade_gains(const fade_table& table);
