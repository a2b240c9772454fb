#include "driver/run_memory.h"

#include <algorithm>

#include "driver/fade_table.h"
#include "driver/out_of_memory.h"
#include "driver/worker_pool.h"
#include "platform/files.h"

using namespace loopcut;

namespace {

// Threads worth making the fade's table beside a run whose tracks have none
// to spare (no `track_workers`): a WAV run copies its unfaded ranges
// meanwhile and waits only before its first faded frame.
int fade_table_helpers(int track_workers, int32_t window_frames, int cores) {
  if (track_workers > 0 || window_frames == 0) return 0;
  return std::clamp(cores - 1, 0, FADE_TABLE_HELPERS);
}

}  // namespace

int planned_workers(const run_plan& plan, int32_t jobs, int cores) {
  if (!describe_format(*plan.format).encodes) return 0;
  const int wanted = std::min(jobs > 0 ? jobs : cores, static_cast<int>(plan.tracks.size()));
  return wanted > 1 ? wanted : 0;  // one worker is the run's own thread
}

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

run_threads threads_in_memory(const run_plan& plan, const command_line& line, int cores) {
  int64_t held = fade_window_frames(line.options) * int64_t{sizeof(double)};
  if (line.output.replaygain) {
    for (const track_plan& track : plan.tracks) held += meter_bytes(track.encoding.data_bytes / BYTES_PER_FRAME);
  }
  int64_t room = memory_room();
  if (room >= 0) room = std::max<int64_t>(room - held, 0);
  const int64_t per_encoder = encoder_memory(plan);
  const int64_t per_thread = worker_thread_memory();
  run_threads threads = {
      workers_that_fit(planned_workers(plan, line.jobs, cores), room, per_encoder, per_thread), 0, 0};
  if (threads.encoders < 0) {
    say_out_of_memory();
    return threads;
  }
  const int64_t left = room_beside_workers(threads.encoders, room, per_encoder, per_thread);
  // Where the loudness is measured beside the encoding, a few workers
  // more: the OS shares the cores among them all, and the longest
  // measurements are done by the time the last tracks' encoding ends.
  // Where the run's own thread writes every file (WAV's copies, or one
  // track), the measuring is most of the work: a thread for each core
  // beside it (or each job that --jobs gives), one track each at most.
  if (line.output.replaygain && threads.encoders > 0) {
    threads.measurers = threads_that_fit(std::max(1, threads.encoders / 8), left, per_thread + CHUNK_BYTES);
  } else if (line.output.replaygain && !line.to_stdout) {
    const int beside = std::min((line.jobs > 0 ? line.jobs : cores) - 1, static_cast<int>(plan.tracks.size()));
    threads.measurers = threads_that_fit(std::max(beside, 0), left, per_thread + CHUNK_BYTES);
  }
  threads.helpers =
      threads_that_fit(fade_table_helpers(threads.encoders, fade_window_frames(line.options), cores), left, per_thread);
  return threads;
}
