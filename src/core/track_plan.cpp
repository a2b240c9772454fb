#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/loopcut_core.h"

namespace {

// The file's tags: its title, number and encoder, where the format always
// writes them or the user gives tags of their own, so far as the format can
// hold them; the user's tags.
std::vector<tag> track_tags(int32_t index, const output_options& output) {
  const output_format& format = *output.format;
  std::vector<tag> tags;
  if (format.always_tagged || !output.tags.empty()) {
    const tag own[] = {{"TITLE", track_title(index)},
                       {"TRACKNUMBER", std::to_string(index + 1)},
                       {"TRACKTOTAL", std::to_string(TRACK_COUNT)},
                       {"ENCODER", std::string("loopcut ") + LOOPCUT_VERSION}};
    for (const tag& t : own) {
      if (format.holds_tag == nullptr || format.holds_tag(t.name)) tags.push_back(t);
    }
  }
  tags.insert(tags.end(), output.tags.begin(), output.tags.end());
  return tags;
}

// The value of each of the format's settings: the last one given, or the
// format's own default.
void encoder_settings(const output_options& output, int32_t settings[MAX_FORMAT_SETTINGS]) {
  const std::span<const format_setting> taken = output.format->settings;
  for (size_t i = 0; i < taken.size(); ++i) settings[i] = taken[i].fallback;
  for (const given_setting& given : output.settings) {
    const int place = find_setting(*output.format, given.option.c_str());
    if (place >= 0) settings[place] = given.value;
  }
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

track_plan plan_track(int32_t index, const run_options& options, const output_options& output,
                      const cover_image* cover) {
  const track_entry& entry = track_table[static_cast<size_t>(index)];
  track_plan plan = {output.format, index, output_file_name(index, *output.format, output.numbered), {}, 0};
  track_encoding& encoding = plan.encoding;
  encoding.data_bytes = track_data_size(entry, options);
  encoding.loop_start_frame = loop_start_frame(entry);
  encoding.loop_frames = loop_end_frame(entry) + 1 - loop_start_frame(entry);
  encoding.loop_points = output.loop_points;
  encoding.tags = track_tags(index, output);
  if (output.replaygain) encoding.loudness = loudness_tag_list(output.format->loudness, nullptr);
  encoding.cover = cover;
  encoder_settings(output, encoding.settings);
  plan.size = output.format->size_bound(encoding);
  return plan;
}

std::string playlist_text(std::span<const track_plan> tracks) {
  std::string text = "#EXTM3U\n";
  for (const track_plan& track : tracks) {
    const int32_t seconds = (track.encoding.data_bytes + BYTES_PER_SECOND / 2) / BYTES_PER_SECOND;
    text += "#EXTINF:" + std::to_string(seconds) + "," + track_title(track.index) + "\n" + track.file_name + "\n";
  }
  return text;
}

std::string playlist_name(const output_options& output) {
  for (const tag& t : output.tags) {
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
