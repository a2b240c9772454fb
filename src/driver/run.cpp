#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/track_names.h"
#include "catalogue/track_table.h"
#include "driver/console.h"
#include "driver/options.h"
#include "driver/platform_files.h"
#include "driver/track_file.h"
#include "render/track_renderer.h"

#if LOOPCUT_HAS_FLAC
#include "driver/flac_run.h"
#include "render/flac_track.h"
#endif

namespace {

// Opens the archive, or says why not: missing, or there but unreadable.
FILE* open_archive(const char* path) {
  FILE* archive = open_for_reading(path);
  if (archive == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      print_line("%s not found.\n", path);
    } else {
      print_line("cannot read %s: %s\n", path, std::strerror(errno));
    }
  }
  return archive;
}

// Refuses an archive that ends before the furthest byte the selected tracks
// read, before any file is created.
bool archive_long_enough(FILE* archive, const char* path, track_range tracks) {
  int32_t needed = 0;
  for (int32_t i = tracks.first; i < tracks.end; ++i) needed = std::max(needed, track_table[i].loop_end);
  const int64_t length = stream_length(archive);
  if (length < 0) {
    print_line("cannot read %s: %s\n", path, read_error_text(errno));
    return false;
  }
  if (length < needed) {
    print_line("%s is too short: %lld bytes, %lld needed\n", path, static_cast<long long>(length),
               static_cast<long long>(needed));
    return false;
  }
  return true;
}

// Makes the output folder and its parents where they are missing.
bool make_output_dir(const std::string& dir) {
  if (dir.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(std::u8string(dir.begin(), dir.end())), error);
  if (!error) return true;
  print_line("cannot create %s: %s\n", dir.c_str(), error.message().c_str());
  return false;
}

int64_t round_up(int64_t bytes, int64_t unit) { return unit > 0 ? (bytes + unit - 1) / unit * unit : bytes; }

// Refuses a run whose files cannot all fit, before any is created. Each file
// is written beside the one it replaces, whose room comes back only once the
// new one is in place, so one track after another the run needs most just
// before each rename. FLAC files are encoded at once and may all be complete
// before the first is renamed: for them no replaced file's room is counted.
// Goes ahead when the free space cannot be found out.
bool room_for_files(const command_line& line, track_range tracks) {
  disk_space space;
  if (!query_disk_space(line.output_dir.empty() ? "." : line.output_dir.c_str(), &space)) return true;
  int64_t in_use = 0;
  int64_t peak = 0;
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    in_use += round_up(planned_file_size(line, i), space.block_bytes);
    peak = std::max(peak, in_use);
    if (line.format == output_format::wav) in_use -= room_freed_by_replacing(output_path(line, i).c_str());
  }
  if (peak <= space.free_bytes) return true;
  print_line("not enough space in %s: %.1f MB needed, %.1f MB free\n",
             line.output_dir.empty() ? "the current folder" : line.output_dir.c_str(),
             static_cast<double>(peak) / 1e6, static_cast<double>(space.free_bytes) / 1e6);
  return false;
}

// Writes one track's WAV file and puts it in place; prints the one-line
// reason on failure.
bool write_track(FILE* archive, int32_t index, const command_line& line, std::span<const double> gains) {
  const std::string path = output_path(line, index);
  print_line("Create %s ...\n", path.c_str());
  track_file file = create_track_file(path, index);
  if (file.stream != nullptr) {
    // Every write is a whole chunk already: stdio's buffer would only copy it.
    std::setvbuf(file.stream, nullptr, _IONBF, 0);
    close_track_file(file, render_track(archive, file.stream, track_table[index], line.options, gains,
                                        line.loop_points));
  }
  return settle_track_file(file, line.archive.c_str());
}

}  // namespace

std::string track_title(int32_t index) {
  const std::string name = track_names[index];
  return name.substr(0, name.size() - 4);  // every name ends in ".wav"
}

std::string output_file_name(int32_t index, output_format format) {
  return format == output_format::wav ? std::string(track_names[index]) : track_title(index) + ".flac";
}

std::string output_path(const command_line& line, int32_t index) {
  const std::string name = output_file_name(index, line.format);
  const std::string& dir = line.output_dir;
  if (dir.empty()) return name;
  const char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

int64_t planned_file_size(const command_line& line, int32_t index) {
#if LOOPCUT_HAS_FLAC
  if (line.format == output_format::flac) return flac_file_size_bound(track_table[index], line.options);
#endif
  return track_file_size(track_table[index], line.options, line.loop_points);
}

int run_tracks(const command_line& line) {
  const run_options& options = line.options;
  const track_range tracks = selected_tracks(options);
  print_line("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end, options.repeat,
             options.fade, options.fade_pattern);
  report_write_signals_as_errors();

  const char* archive_path = line.archive.c_str();
  FILE* archive = open_archive(archive_path);
  if (archive == nullptr) return EXIT_RUN_FAILED;
  // Each chunk is read straight into the renderer's buffer after its own seek.
  std::setvbuf(archive, nullptr, _IONBF, 0);

  bool ok = archive_long_enough(archive, archive_path, tracks) && make_output_dir(line.output_dir) &&
            room_for_files(line, tracks);
  // The run has one fade curve and one window length: one table serves every track.
  const fade_gain_table gains = ok ? run_fade_gains(options) : fade_gain_table{};
#if LOOPCUT_HAS_FLAC
  if (ok && line.format == output_format::flac) {
    std::fclose(archive);  // each encoder reads the archive through a stream of its own
    return write_flac_tracks(line, tracks, gains) ? EXIT_DONE : EXIT_RUN_FAILED;
  }
#endif
  for (int32_t i = tracks.first; ok && i < tracks.end; ++i) ok = write_track(archive, i, line, gains);
  std::fclose(archive);
  return ok ? EXIT_DONE : EXIT_RUN_FAILED;
}
