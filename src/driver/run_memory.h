// How many encoders a run's memory holds. A library that does not check its
// allocations (libvorbis, libopusenc) crashes where memory runs out, so the
// run never lets it: it starts only as many workers as the memory it may
// still take holds, each with the most its encoder was measured to take,
// down to the run's own thread, and where not even that fits it stops before
// any file is begun.
#pragma once

#include <cstdint>

#include "driver/command_line.h"
#include "driver/run_plan.h"

// How many worker threads encode at once: `jobs`, or one per core, at most
// one per job of the encoding (a track, or where its format has pieces each
// of them and its MD5), where the format encodes; otherwise, or where that
// comes to one, none, and the run's own thread writes the tracks one after
// another.
int planned_workers(const run_plan& plan, int32_t jobs, int cores);

// The most one of the plan's tracks takes to encode whole, beside what the
// run holds already: its encoder's measured bound and the render's buffers.
int64_t encoder_memory(const run_plan& plan);

// The most a worker takes for the plan's tracks in pieces: for a piece, its
// encoder, its buffer, its encoded bytes and the sink of its track's join
// (the core's pieces_memory); for a track whole, encoder_memory's.
int64_t piece_worker_memory(const run_plan& plan);

// The memory a worker thread takes beside its encoder: its stack.
int64_t worker_thread_memory();

// The workers that `room` bytes hold, of `planned` (0: the run's own thread
// writes every track), each taking `per_encoder` and a thread's memory; 0
// where that comes to one or none; -1 where not even the run's own thread's
// encoder fits. `room` -1 (unknown) holds all of them.
int workers_that_fit(int planned, int64_t room, int64_t per_encoder, int64_t per_thread);

// What `room` bytes leave once `workers` encoders and their threads (0: the
// run's own thread's one encoder) are counted; -1 where `room` is unknown.
int64_t room_beside_workers(int workers, int64_t room, int64_t per_encoder, int64_t per_thread);

// Of `wanted` threads more, each taking `per_thread`, those that `room`
// bytes hold (all of them where `room` is -1).
int threads_that_fit(int wanted, int64_t room, int64_t per_thread);

// The threads a run starts.
struct run_threads {
  int encoders;   // 0: the run's own thread writes every track; -1: none fit
  int measurers;  // beside the encoders (or the run's own thread), measuring the loudness
  int helpers;    // with no encoders, making the fade's table of gains
  int32_t pieces; // where the tracks go in pieces: how many may be held at once; else 0
};

// The threads that the memory holds (the rules above), beside what the run
// is yet to take whatever its threads: the fade's table of gains and a
// loudness meter for each track, held to the run's end. A format with
// pieces is encoded in them where at least two workers fit, each holding a
// piece and as many as the memory leaves waiting to be joined (one each at
// most); else whole. Says "out of memory" where not even one encoder fits.
run_threads threads_in_memory(const run_plan& plan, const command_line& line, int cores);
