#include "driver/run_memory.h"

#include <algorithm>

#include "driver/fade_table.h"
#include "driver/out_of_memory.h"
#include "driver/track_pieces.h"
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

// The jobs that the plan's encoding can keep busy at once: a track whole,
// or in pieces, each of them and its MD5.
int encoding_jobs(const run_plan& plan, bool pieces) {
  int jobs = 0;
  for (const track_plan& track : plan.tracks) jobs += pieces && worth_pieces(track) ? plan_pieces(track).count + 1 : 1;
  return jobs;
}

// The workers of the plan, with its tracks in pieces where `pieces`.
int workers_for(const run_plan& plan, int32_t jobs, int cores, bool pieces) {
  if (!describe_format(*plan.format).encodes) return 0;
  const int wanted = std::min(jobs > 0 ? jobs : cores, encoding_jobs(plan, pieces));
  return wanted > 1 ? wanted : 0;  // one worker is the run's own thread
}

// The most a piece's bytes take, of any track of the plan in pieces.
int64_t piece_bytes(const run_plan& plan) {
  int64_t most = 0;
  for (const track_plan& track : plan.tracks) {
    if (worth_pieces(track)) most = std::max(most, pieces_memory(track, plan_pieces(track)).bytes);
  }
  return most;
}

}  // namespace

int planned_workers(const run_plan& plan, int32_t jobs, int cores) { return workers_for(plan, jobs, cores, true); }

int64_t encoder_memory(const run_plan& plan) {
  int64_t most = 0;
  for (const track_plan& track : plan.tracks) most = std::max(most, render_memory(track));
  return most;
}

int64_t piece_worker_memory(const run_plan& plan) {
  int64_t most = 0;
  for (const track_plan& track : plan.tracks) {
    if (!worth_pieces(track)) {
      most = std::max(most, render_memory(track));
      continue;
    }
    const piece_memory piece = pieces_memory(track, plan_pieces(track));
    most = std::max(most, piece.encoder + piece.buffers + piece.bytes + piece.join);
  }
  return most;
}

int64_t worker_thread_memory() { return static_cast<int64_t>(WORKER_STACK_BYTES) + 4096; }

int workers_that_fit(int planned, int64_t room, int64_t per_encoder, int64_t per_thread) {
  if (room < 0) return planned;
  if (room < per_encoder) return -1;
  const int64_t held = room / (per_encoder + per_thread);
  const int workers = static_cast<int>(std::min<int64_t>(planned, held));
  // A lone worker becomes 0, meaning one encoder and no extra thread: planned 8, room 100, costs
  // 20 and 10 give 3, but room 50 gives 0.
  return workers > 1 ? workers : 0;
}

int64_t room_beside_workers(int workers, int64_t room, int64_t per_encoder, int64_t per_thread) {
  if (room < 0) return -1;
  // Clamped at 0, since a negative result would read as no limit.
  return std::max<int64_t>(room - (workers > 0 ? workers * (per_encoder + per_thread) : per_encoder), 0);
}

int threads_that_fit(int wanted, int64_t room, int64_t per_thread) {
  if (room < 0) return wanted;
  // Needs a nonzero per_thread; may return 0.
  return static_cast<int>(std::min<int64_t>(wanted, room / per_thread));
}

run_threads threads_in_memory(const run_plan& plan, const command_line& line, int cores) {
  int64_t held = fade_window_frames(line.options) * int64_t{sizeof(double)};
  if (line.output.replaygain) {
    for (const track_plan& track : plan.tracks) held += meter_bytes(track.encoding.data_bytes / BYTES_PER_FRAME);
  }
  int64_t room = memory_room();
  if (room >= 0) room = std::max<int64_t>(room - held, 0);
  const int64_t per_thread = worker_thread_memory();
  // In pieces where there are workers to share them and the memory holds
  // them (a stream on standard output is joined by the run's own thread,
  // beside them); else each track whole.
  int64_t per_encoder = piece_worker_memory(plan);
  int64_t pieces_room = room;
  if (line.to_stdout && room >= 0) pieces_room = std::max<int64_t>(room - per_encoder, 0);
  run_threads threads = {
      workers_that_fit(workers_for(plan, line.jobs, cores, true), pieces_room, per_encoder, per_thread), 0, 0, 0};
  const int64_t bytes = piece_bytes(plan);
  if (threads.encoders > 0 && bytes > 0) {
    room = pieces_room;
    // Each worker holds one piece; as many more as the memory holds, up to
    // one each, may wait to be joined.
    const int64_t beside = room_beside_workers(threads.encoders, room, per_encoder, per_thread);
    const auto waiting = beside < 0 ? threads.encoders : static_cast<int>(std::min<int64_t>(threads.encoders, beside / bytes));
    threads.pieces = threads.encoders + waiting;
    if (room >= 0) room -= waiting * bytes;
  } else {
    per_encoder = encoder_memory(plan);
    threads.encoders = workers_that_fit(workers_for(plan, line.jobs, cores, false), room, per_encoder, per_thread);
  }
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
  if (line.output.replaygain && threads.encoders > 0 && !line.to_stdout) {
    threads.measurers = threads_that_fit(std::max(1, threads.encoders / 8), left, per_thread + CHUNK_BYTES);
  } else if (line.output.replaygain && !line.to_stdout) {
    const int beside = std::min((line.jobs > 0 ? line.jobs : cores) - 1, static_cast<int>(plan.tracks.size()));
    threads.measurers = threads_that_fit(std::max(beside, 0), left, per_thread + CHUNK_BYTES);
  }
  threads.helpers =
      threads_that_fit(fade_table_helpers(threads.encoders, fade_window_frames(line.options), cores), left, per_thread);
  return threads;
}
