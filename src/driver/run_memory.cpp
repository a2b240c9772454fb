#include "driver/run_memory.h"

#include <algorithm>

#include "driver/worker_pool.h"

using namespace loopcut;

int64_t encoder_memory(const run_plan& plan) {
  int64_t most = 0;
  for (const track_plan& track : plan.tracks) most = std::max(most, render_memory(track));
  return most;
}

int64_t worker_thread_memory() { return static_cast<int64_t>(WORKER_STACK_BYTES) + 4096; }

int workers_that_fit(int planned, int64_t room, int64_t per_encoder, int64_t per_thread) {
  if (room < 0) return planned;
  if (room < per_encoder) return -1;
  const int64_t held = room / (per_encoder + per_thread);
  const int workers = static_cast<int>(std::min<int64_t>(planned, held));
  return workers > 1 ? workers : 0;
}

int64_t room_beside_workers(int workers, int64_t room, int64_t per_encoder, int64_t per_thread) {
  if (room < 0) return -1;
  return std::max<int64_t>(room - (workers > 0 ? workers * (per_encoder + per_thread) : per_encoder), 0);
}

int threads_that_fit(int wanted, int64_t room, int64_t per_thread) {
  if (room < 0) return wanted;
  return static_cast<int>(std::min<int64_t>(wanted, room / per_thread));
}
