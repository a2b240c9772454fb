#include "driver/listing.h"

#include <cstdint>
#include <cstdio>

#include "catalogue/track_table.h"
#include "driver/console.h"
#include "driver/options.h"
#include "driver/run.h"
#include "render/track_renderer.h"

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
  const track_range tracks = selected_tracks(line.options);
  // A FLAC file's size is known only once it is encoded: the most it can take.
  const bool flac = line.format == output_format::flac;
  print_line("%5s  %-9s  %-9s  %-11s  %10s  %s\n", "track", "intro", "loop", "length", flac ? "at most" : "bytes",
             "file");
  int64_t total_audio = 0;
  int64_t total_bytes = 0;
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    const track_entry& entry = track_table[i];
    const int32_t data_size = track_data_size(entry, line.options);
    const int64_t file_size = planned_file_size(line, i);
    char intro[32];
    char loop[32];
    char length[32];
    format_duration(entry.loop_start - entry.start, intro, sizeof intro);
    format_duration(entry.loop_end - entry.loop_start, loop, sizeof loop);
    format_duration(data_size, length, sizeof length);
    print_line("%5d  %-9s  %-9s  %-11s  %10lld  %s\n", i + 1, intro, loop, length, static_cast<long long>(file_size),
               output_file_name(i, line.format).c_str());
    total_audio += data_size;
    total_bytes += file_size;
  }
  char length[32];
  format_duration(total_audio, length, sizeof length);
  const int32_t files = tracks.end - tracks.first;
  print_line("%-5s  %-9s  %-9s  %-11s  %10lld  %d %s\n", "total", "", "", length,
             static_cast<long long>(total_bytes), files, files == 1 ? "file" : "files");
  return 0;
}
