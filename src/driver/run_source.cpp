/*
 * Adapts the run's shared archive and fade table to a render's callbacks, and reports measurement
 * failures and progress.
 */
#include "driver/run_source.h"

#include "driver/out_of_memory.h"
#include "driver/terminal.h"

using namespace loopcut;

namespace {

int read_archive(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  return read_at(static_cast<const run_source*>(context)->archive, offset, buffer, n);
}

void await_gains(void* context) { await_fade_table(*static_cast<run_source*>(context)->gains); }

}  // namespace

// The result points at `source`, which must outlive every render that reads through it.
audio_source archive_source(run_source& source) { return {read_archive, &source, await_gains}; }

void tell_measure_failure(const run_source& source, render_result measured) {
  if (measured.failed == failed_stream::archive) {
    print_failure("cannot read %s: %s\n", source.archive_name, error_text(measured.error));
  } else {
    // Even `none` would end up here, so callers check for failure first.
    say_out_of_memory();
  }
}

void count_progress(void*, int64_t bytes) { progress_add(bytes); }
