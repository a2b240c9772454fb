#include "driver/listing.h"

#include <cstdint>
#include <cstdio>

#include "driver/console.h"
#include "driver/cover_file.h"
#include "driver/run.h"
#include "driver/run_plan.h"

namespace {

// A length of audio as m:ss.mmm, or h:mm:ss.mmm from an hour on, rounded to
// the millisecond.
void format_duration(int64_t bytes, char* text, size_t size) {
  const int64_t ms = (bytes * 1000 + BYTES_PER_SECOND / 2) / BYTES_PER_SECOND;
  const int64_t minutes = ms / 60000;
  if (minutes >= 60) {
    std::snprintf(text, size, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(text, size, "%lld:%02lld.%03lld", static_cast<long long>(minutes),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  }
}

}  // namespace

int list_tracks(const command_line& line) {
  cover_image cover;
  const bool has_cover = !line.cover.empty();
  if (has_cover && !load_cover(line.cover, &cover)) return EXIT_RUN_FAILED;
  const run_plan plan = plan_run(line, has_cover ? &cover : nullptr);
  // A compressed file's size is known only once it is encoded: the most it can take.
  print_line("%5s  %-9s  %-9s  %-11s  %10s  %s\n", "track", "intro", "loop", "length",
             plan.format->exact_size ? "bytes" : "at most", "file");
  int64_t total_audio = 0;
  int64_t total_bytes = 0;
  for (const track_plan& track : plan.tracks) {
    const track_entry& entry = track_table[static_cast<size_t>(track.index)];
    char intro[32];
    char loop[32];
    char length[32];
    format_duration(entry.loop_start - entry.start, intro, sizeof intro);
    format_duration(entry.loop_end - entry.loop_start, loop, sizeof loop);
    format_duration(track.encoding.data_bytes, length, sizeof length);
    print_line("%5d  %-9s  %-9s  %-11s  %10lld  %s\n", track.index + 1, intro, loop, length,
               static_cast<long long>(track.size), track.file_name.c_str());
    total_audio += track.encoding.data_bytes;
    total_bytes += track.size;
  }
  char length[32];
  format_duration(total_audio, length, sizeof length);
  const int files = static_cast<int>(plan.tracks.size());
  print_line("%-5s  %-9s  %-9s  %-11s  %10lld  %d %s\n", "total", "", "", length,
             static_cast<long long>(total_bytes), files, files == 1 ? "file" : "files");
  return 0;
}
