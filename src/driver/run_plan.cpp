#include "driver/run_plan.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "catalogue/track_names.h"
#include "catalogue/track_table.h"
#include "driver/options.h"
#include "formats/loudness_tags.h"
#include "render/track_renderer.h"

namespace {

int64_t round_up(int64_t bytes, int64_t unit) { return unit > 0 ? (bytes + unit - 1) / unit * unit : bytes; }

// The file's tags: its title, number and encoder, where the format always
// writes them or the line gives tags of its own, so far as the format can
// hold them; the line's tags; the loudness's.
std::vector<tag> track_tags(int32_t index, const command_line& line) {
  const output_format& format = *line.format;
  std::vector<tag> tags;
  if (format.takes_tags || !line.tags.empty()) {
    const tag own[] = {{"TITLE", track_title(index)},
                       {"TRACKNUMBER", std::to_string(index + 1)},
                       {"TRACKTOTAL", std::to_string(TRACK_COUNT)},
                       {"ENCODER", std::string("loopcut ") + LOOPCUT_VERSION}};
    for (const tag& t : own) {
      if (format.takes_tag == nullptr || format.takes_tag(t.name)) tags.push_back(t);
    }
  }
  tags.insert(tags.end(), line.tags.begin(), line.tags.end());
  if (line.replaygain) {
    const std::vector<tag> loudness = loudness_tag_list(format.loudness, nullptr);
    tags.insert(tags.end(), loudness.begin(), loudness.end());
  }
  return tags;
}

// #EXTM3U, then each file's length in whole seconds, its title and its name,
// which lies beside the playlist.
std::string playlist_text(const run_plan& plan, const command_line& line) {
  std::string text = "#EXTM3U\n";
  for (const planned_track& track : plan.tracks) {
    const int32_t seconds = (track.encoding.data_bytes + BYTES_PER_SECOND / 2) / BYTES_PER_SECOND;
    text += "#EXTINF:" + std::to_string(seconds) + "," + track_title(track.index) + "\n" +
            output_file_name(track.index, *plan.format, line.numbered) + "\n";
  }
  return text;
}

}  // namespace

std::string track_title(int32_t index) {
  const std::string name = track_names[index];
  return name.substr(0, name.size() - 4);  // every name ends in ".wav"
}

std::string output_file_name(int32_t index, const output_format& format, bool numbered) {
  char number[16] = "";
  if (numbered) std::snprintf(number, sizeof number, "%02d ", index + 1);
  return number + track_title(index) + format.extension;
}

std::string playlist_name(const command_line& line) {
  for (const tag& t : line.tags) {
    if (t.name != "ALBUM") continue;
    std::string name;
    for (const char c : t.value) {
      const bool unfit = static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
      name += unfit ? '_' : c;
    }
    // Windows drops a name's trailing dots and blanks.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) return name + ".m3u8";
  }
  return "playlist.m3u8";
}

std::string output_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
#ifdef _WIN32
  if (last == '\\') return dir + name;
#endif
  return last == '/' ? dir + name : dir + "/" + name;
}

run_plan plan_run(const command_line& line, const cover_image* cover) {
  run_plan plan = {line.format, {}, {}};
  const track_range tracks = selected_tracks(line.options);
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    const track_entry& entry = track_table[i];
    planned_track track = {i, output_path(line.output_dir, output_file_name(i, *line.format, line.numbered)), {}, 0};
    track_encoding& encoding = track.encoding;
    encoding.data_bytes = track_data_size(entry, line.options);
    encoding.loop_start_frame = loop_start_frame(entry);
    encoding.loop_frames = loop_end_frame(entry) + 1 - loop_start_frame(entry);
    encoding.loop_points = line.loop_points;
    encoding.tags = track_tags(i, line);
    encoding.cover = cover;
    encoder_settings(line, encoding.settings);
    track.size = line.format->size_bound(encoding);
    plan.tracks.push_back(std::move(track));
  }
  if (line.playlist) plan.playlist = {output_path(line.output_dir, playlist_name(line)), playlist_text(plan, line)};
  return plan;
}

int planned_workers(const run_plan& plan, int32_t jobs, int cores) {
  if (!plan.format->worth_workers) return 0;
  const int wanted = std::min(jobs > 0 ? jobs : cores, static_cast<int>(plan.tracks.size()));
  return wanted > 1 ? wanted : 0;  // one worker is the run's own thread
}

int64_t room_needed(const run_plan& plan, std::span<const int64_t> freed, int64_t block_bytes, bool one_at_a_time) {
  int64_t in_use = 0;
  int64_t peak = 0;
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    in_use += round_up(plan.tracks[i].size, block_bytes);
    peak = std::max(peak, in_use);
    if (one_at_a_time) in_use -= freed[i];
  }
  // The playlist comes last, once every file is in place.
  const int64_t playlist = static_cast<int64_t>(plan.playlist.text.size());
  return std::max(peak, in_use + (playlist > 0 ? round_up(playlist, block_bytes) : 0));
}
