#include "driver/run.h"

#include <algorithm>
#include <cstdint>

#include "driver/cover_file.h"
#include "driver/exit_status.h"
#include "driver/fade_table.h"
#include "driver/listing.h"
#include "driver/run_archive.h"
#include "driver/run_memory.h"
#include "driver/run_plan.h"
#include "driver/run_room.h"
#include "driver/run_source.h"
#include "driver/run_stream.h"
#include "driver/scheduler.h"
#include "driver/silence.h"
#include "driver/terminal.h"
#include "driver/worker_pool.h"
#include "platform/files.h"

using namespace loopcut;

namespace {

// The audio the run goes through: every file's once, and with the loudness,
// which is measured beside the encoding over the same frames, twice.
int64_t audio_to_go_through(const run_plan& plan, bool replaygain) {
  int64_t bytes = 0;
  for (const track_plan& track : plan.tracks) bytes += track.encoding.data_bytes;
  return replaygain ? 2 * bytes : bytes;
}

// The files into the output folder, made where it is missing.
bool write_into_folder(const command_line& line, const run_plan& plan, run_source& source, worker_pool& pool,
                       schedule shape) {
  output_folder folder = {-1, ""};
  if (!make_output_dir(line.output_dir, &folder)) return false;
  const bool written = write_files(plan, source, folder, pool, shape);
  close_output_folder(folder);
  return written;
}

// Writes the checked plan: the threads started, the fade's table made on
// them, the silence told, the files written where the line sends them, and
// everything stopped again.
bool write_run(const command_line& line, run_plan& plan, input_file archive, const run_threads& threads) {
  const bool replaygain = line.output.replaygain;
  fade_table gains;
  start_fade_table(gains, line.options);
  run_source source = {archive, line.archive.c_str(), &gains};
  worker_pool pool;
  const int started = start_workers(pool, threads.encoders > 0 ? threads.encoders + threads.measurers
                                                                : std::max(threads.helpers, threads.measurers));
  const schedule shape = fit_schedule(threads.encoders, threads.measurers, started, replaygain, threads.pieces);
  make_fade_table(gains, pool, std::min(started, FADE_TABLE_HELPERS));
  progress_begin(static_cast<int32_t>(plan.tracks.size()), audio_to_go_through(plan, replaygain), line.quiet);
  // A run that measures tells of silence from the measured peaks, once it has them.
  if (!replaygain && archive_is_silent(archive_source(source), selected_tracks(line.options))) {
    warn_of_silent_archive(source.archive_name);
  }
  const bool written = line.endless     ? write_endless(source, plan.tracks.front())
                       : line.to_stdout ? write_stdout_file(source, plan.tracks.front(), replaygain, pool,
                                                            shape.workers > 0 ? shape.pieces_held : 0)
                                        : write_into_folder(line, plan, source, pool, shape);
  progress_end();
  stop_workers(pool);
  return written;
}

// The run once its inputs are open: planned, checked against the archive,
// the memory and the room, then written.
bool plan_and_write(const command_line& line, input_file archive, const cover_image* cover) {
  run_plan plan = plan_run(line, cover);
  if (!archive_fits_plan(archive, line, plan)) return false;
  const run_threads threads = threads_in_memory(plan, line, available_cores());
  if (threads.encoders < 0) return false;
  // Files go into place one at a time as they are written, unless several
  // are written at once, or their loudness tags wait for the album's.
  const bool one_at_a_time = threads.encoders == 0 && !line.output.replaygain;
  if (!line.to_stdout && !room_for_files(line, plan, one_at_a_time)) return false;
  return write_run(line, plan, archive, threads);
}

}  // namespace

int run_tracks(const command_line& line) {
  print_summary_line(line);
  report_write_signals_as_errors();
  input_file archive;
  if (!open_archive(line.archive.c_str(), &archive)) return EXIT_RUN_FAILED;
  cover_handle cover;
  const bool done = (line.cover.empty() || load_cover(line.cover, &cover)) && plan_and_write(line, archive, cover.get());
  close_input_file(archive);
  return done ? EXIT_DONE : EXIT_RUN_FAILED;
}
