#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalogue/track_names.h"
#include "catalogue/track_table.h"
#include "driver/console.h"
#include "driver/platform_files.h"
#include "render/fade.h"
#include "render/track_renderer.h"

namespace {

const char* describe_read_error(int error) { return error != 0 ? std::strerror(error) : "unexpected end of file"; }

// Refuses an archive that ends before the furthest byte the selected tracks
// read, before any file is created.
bool archive_long_enough(FILE* archive, int32_t first, int32_t end) {
  int32_t needed = 0;
  for (int32_t i = first; i < end; ++i) {
    if (track_table[i].loop_end > needed) needed = track_table[i].loop_end;
  }
  const int64_t length = stream_length(archive);
  if (length < 0) {
    print_line("cannot read %s: %s\n", ARCHIVE_NAME, describe_read_error(errno));
    return false;
  }
  if (length < needed) {
    print_line("%s is too short: %lld bytes, %lld needed\n", ARCHIVE_NAME, static_cast<long long>(length),
               static_cast<long long>(needed));
    return false;
  }
  return true;
}

// Writes one track under a temporary name and renames it into place only when
// it is complete, so that a failure leaves any older file of that name as it
// was. Prints the one-line reason on failure.
bool write_track(FILE* archive, int32_t index, const run_options& options, std::span<const double> gains) {
  const char* name = track_names[index];
  print_line("Create %s ...\n", name);

  char temporary[NAME_FIELD_BYTES + 32];
  std::snprintf(temporary, sizeof temporary, "%s.%d.part", name, process_id());
  arm_interrupt_cleanup(temporary);
  remove_file(temporary);  // left by an earlier run that had the same id

  FILE* out = create_new_file(temporary);
  if (out == nullptr) {
    print_line("cannot create %s: %s\n", name, std::strerror(errno));
    disarm_interrupt_cleanup();
    return false;
  }
  // Every write is a whole chunk already: stdio's buffer would only copy it.
  std::setvbuf(out, nullptr, _IONBF, 0);

  const render_result result = render_track(archive, out, track_table[index], options, gains);
  errno = 0;
  const bool closed = std::fclose(out) == 0;
  const int close_error = errno;
  bool done = false;
  if (result.failed == failed_stream::archive) {
    print_line("cannot read %s: %s\n", ARCHIVE_NAME, describe_read_error(result.error));
  } else if (result.failed == failed_stream::output) {
    print_line("cannot write %s: %s\n", name, std::strerror(result.error));
  } else if (!closed) {
    print_line("cannot write %s: %s\n", name, std::strerror(close_error != 0 ? close_error : EIO));
  } else if (!replace_file(temporary, name)) {
    print_line("cannot create %s: %s\n", name, std::strerror(errno));
  } else {
    done = true;
  }
  if (!done) remove_file(temporary);
  disarm_interrupt_cleanup();
  return done;
}

}  // namespace

int run_tracks(const run_options& options) {
  const int32_t first = options.first_track != 0 ? options.first_track - 1 : 0;
  const int32_t end = options.last_track;
  print_line("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", first + 1, end, options.repeat,
             options.fade, options.fade_pattern);

  FILE* archive = open_for_reading(ARCHIVE_NAME);
  if (archive == nullptr) {
    print_line("%s not found.", ARCHIVE_NAME);
    return 0;
  }
  // Each chunk is read straight into the renderer's buffer after its own seek.
  std::setvbuf(archive, nullptr, _IONBF, 0);

  bool ok = archive_long_enough(archive, first, end);
  // The run has one fade curve and one window length: one table serves every track.
  const std::vector<double> gains =
      ok && options.fade != 0 ? fade_window_gains(options.fade_pattern, std::abs(options.fade) * SAMPLE_RATE)
                              : std::vector<double>();
  for (int32_t i = first; ok && i < end; ++i) ok = write_track(archive, i, options, gains);
  std::fclose(archive);
  return ok ? 0 : 1;
}
