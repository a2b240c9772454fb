/*
 * Works out a run's files: each selected track's plans are collected with their paths, then the
 * playlist is made from the finished list.
 */
#include "driver/run_plan.h"

#include <algorithm>

using namespace loopcut;

std::string output_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
#ifdef _WIN32
  // Windows writes its paths with '\\'.
  return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
#else
  return last == '/' ? dir + name : dir + "/" + name;
#endif
}

run_plan plan_run(const command_line& line, const cover_image* cover) {
  run_plan plan = {line.output.format, {}, {}, {}};
  const track_range tracks = selected_tracks(line.options);
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    for (track_plan& file : plan_track_files(i, line.options, line.output, cover)) {
      // Pushed together with the track, so paths[i] belongs to tracks[i]; the path comes first
      // because the move below may empty file_name.
      plan.paths.push_back(output_path(line.output_dir, file.file_name));
      plan.tracks.push_back(std::move(file));
    }
  }
  if (line.output.playlist) {
    const std::string name = playlist_name(line.output);
    plan.playlist = {output_path(line.output_dir, name), name, playlist_text(plan.tracks)};
  }
  return plan;
}
