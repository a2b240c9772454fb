#include "driver/run_plan.h"

#include <algorithm>

#include "catalogue/track_names.h"
#include "catalogue/track_table.h"
#include "driver/options.h"
#include "render/track_renderer.h"

namespace {

int64_t round_up(int64_t bytes, int64_t unit) { return unit > 0 ? (bytes + unit - 1) / unit * unit : bytes; }

std::vector<tag> track_tags(int32_t index) {
  return {{"TITLE", track_title(index)},
          {"TRACKNUMBER", std::to_string(index + 1)},
          {"TRACKTOTAL", std::to_string(TRACK_COUNT)},
          {"ENCODER", std::string("loopcut ") + LOOPCUT_VERSION}};
}

}  // namespace

std::string track_title(int32_t index) {
  const std::string name = track_names[index];
  return name.substr(0, name.size() - 4);  // every name ends in ".wav"
}

std::string output_file_name(int32_t index, const output_format& format) {
  return track_title(index) + format.extension;
}

std::string output_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
#ifdef _WIN32
  if (last == '\\') return dir + name;
#endif
  return last == '/' ? dir + name : dir + "/" + name;
}

run_plan plan_run(const command_line& line) {
  run_plan plan = {line.format, {}};
  const track_range tracks = selected_tracks(line.options);
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    const track_entry& entry = track_table[i];
    planned_track track = {i, output_path(line.output_dir, output_file_name(i, *line.format)), {}, 0};
    track_encoding& encoding = track.encoding;
    encoding.data_bytes = track_data_size(entry, line.options);
    encoding.loop_start_frame = loop_start_frame(entry);
    encoding.loop_frames = loop_end_frame(entry) + 1 - loop_start_frame(entry);
    encoding.loop_points = line.loop_points;
    if (line.format->takes_tags) encoding.tags = track_tags(i);
    encoder_settings(line, encoding.settings);
    track.size = line.format->size_bound(encoding);
    plan.tracks.push_back(std::move(track));
  }
  return plan;
}

int planned_workers(const run_plan& plan, int32_t jobs, int cores) {
  if (!plan.format->worth_workers) return 0;
  const int wanted = std::min(jobs > 0 ? jobs : cores, static_cast<int>(plan.tracks.size()));
  return wanted > 1 ? wanted : 0;  // one worker is the run's own thread
}

int64_t room_needed(std::span<const planned_track> tracks, std::span<const int64_t> freed, int64_t block_bytes,
                    bool one_at_a_time) {
  int64_t in_use = 0;
  int64_t peak = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    in_use += round_up(tracks[i].size, block_bytes);
    peak = std::max(peak, in_use);
    if (one_at_a_time) in_use -= freed[i];
  }
  return peak;
}
