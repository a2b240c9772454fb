/*
 * Threads fill one array without locking it: an atomic counter gives each slice a single writer,
 * and the mutex guards only the count of finished slices. start_fade_table comes first, as it sets
 * the storage and slice count that the others read.
 */
#include "driver/fade_table.h"

#include <algorithm>

using namespace loopcut;

namespace {

constexpr int32_t SLICE_FRAMES = 1 << 16;

// Makes slices of the table until none is left to claim.
void make_slices(fade_table& table) {
  int32_t made = 0;
  // Each thread stops on a number past the end, so `claimed` can exceed `slices`; only `made`
  // tells that the table is whole.
  for (int32_t slice = table.claimed++; slice < table.slices; slice = table.claimed++) {
    const int32_t first = slice * SLICE_FRAMES;
    fill_fade_gains(table.pattern, table.gains.size, first, std::min(SLICE_FRAMES, table.gains.size - first),
                    table.gains.gains.get() + first);
    ++made;
  }
  if (made == 0) return;
  // The lock also makes this thread's gains visible to a waiter that then sees the full count.
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.made += made;
  if (table.made == table.slices) table.whole.notify_all();
}

void make_slices_on_worker(void* table) { make_slices(*static_cast<fade_table*>(table)); }

}  // namespace

void start_fade_table(fade_table& table, const run_options& options) {
  table.gains = fade_gain_storage(fade_window_frames(options));
  table.pattern = options.fade_pattern;
  // Rounded up: 100000 frames give 2 slices, the second of 34464.
  table.slices = (table.gains.size + SLICE_FRAMES - 1) / SLICE_FRAMES;
}

void make_fade_table(fade_table& table, worker_pool& pool, int helpers) {
  for (int i = 0; i < std::max(helpers, 1) && table.slices > 0; ++i) submit(pool, {make_slices_on_worker, &table});
}

void await_fade_table(fade_table& table) {
  make_slices(table);
  std::unique_lock<std::mutex> lock(table.mutex);
  table.whole.wait(lock, [&] { return table.made == table.slices; });
}

std::span<const double> fade_gains(const fade_table& table) { return table.gains; }
