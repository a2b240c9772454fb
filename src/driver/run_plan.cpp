#include "driver/run_plan.h"

#include <algorithm>

using namespace loopcut;

namespace {

int64_t round_up(int64_t bytes, int64_t unit) { return unit > 0 ? (bytes + unit - 1) / unit * unit : bytes; }

}  // namespace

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

int planned_workers(const run_plan& plan, int32_t jobs, int cores) {
  if (!describe_format(*plan.format).encodes) return 0;
  const int wanted = std::min(jobs > 0 ? jobs : cores, static_cast<int>(plan.tracks.size()));
  return wanted > 1 ? wanted : 0;  // one worker is the run's own thread
}

int64_t room_needed(const run_plan& plan, std::span<const int64_t> freed, int64_t block_bytes, bool one_at_a_time) {
  int64_t in_use = 0;
  int64_t peak = 0;
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    in_use += round_up(plan.tracks[i].estimate, block_bytes);
    peak = std::max(peak, in_use);
    if (one_at_a_time) in_use -= freed[i];
  }
  // The playlist comes last, once every file is in place.
  const int64_t playlist = static_cast<int64_t>(plan.playlist.text.size());
  return std::max(peak, in_use + (playlist > 0 ? round_up(playlist, block_bytes) : 0));
}
