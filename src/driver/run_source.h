// What every file of a run reads: the archive, opened once for every
// thread (its reads keep no position), and the run's fade table, which a
// track awaits before its first faded frame.
#pragma once

#include "core/loopcut_core.h"
#include "driver/fade_table.h"
#include "platform/files.h"

struct run_source {
  input_file archive;
  const char* archive_name;  // as given, for messages
  fade_table* gains;
};

// The archive as a render reads it.
loopcut::audio_source archive_source(run_source& source);

// Says why a track could not be measured: the archive, or the meter's memory.
void tell_measure_failure(const run_source& source, loopcut::render_result measured);

// A render's progress, for the progress line.
void count_progress(void* context, int64_t bytes);
