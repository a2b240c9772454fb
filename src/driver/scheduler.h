// The run's scheduler: which of the planned files' jobs runs where and when,
// on the pool of workers or on the run's own thread, with the run's ledger
// (the core's) saying which file may begin and how each is settled.
#pragma once

#include "driver/run_plan.h"
#include "driver/run_source.h"
#include "driver/worker_pool.h"
#include "platform/files.h"

// How the files are made: `workers` encode at once (0: the run's own thread
// writes them one after another); where the run tags the loudness
// (`measure`), `measurers` more measure it beside them. Of a format encoded
// in pieces, at most `pieces_held` pieces are held at once, being encoded
// or waiting to be joined.
struct schedule {
  int workers;
  int measurers;
  bool measure;
  int32_t pieces_held;
};

// The schedule that the threads a run started give: of the `started`,
// those the plan wants for encoding (`encoders`, 0 for the run's own
// thread), and, where it measures, the rest, or for the run's own thread's
// encoding up to `measurers`. One thread is the run's own thread's work.
// `pieces_held` as the memory allows.
schedule fit_schedule(int encoders, int measurers, int started, bool measure, int32_t pieces_held);

// Writes the planned tracks into `folder`, then the playlist. With workers,
// a track of a format with pieces (FLAC) goes to them as its pieces and its
// MD5, in track order, and any other whole, in the order from their lengths
// that ends the run soonest (job_order.h); on the run's own thread, one
// after another. Each file is created and its "Create" line printed in
// track order as its first job is handed out, or before, where a later
// track's comes first; each settled as the ledger says, in
// track order once it is done, and, where the run measures the loudness,
// once every track is measured and its tags are written. The measurements,
// the longest first, take the schedule's measurers from the start, so that
// the longest are done before the encoding ends, and every worker that no
// encoding wants; where the run's own thread encodes, they are handed out
// before each of its tracks. Once no file can go in place, the measuring
// stops and the failure is told at once. True when every file is in place.
bool write_files(const run_plan& plan, run_source& source, const output_folder& folder, worker_pool& pool,
                 schedule shape);
