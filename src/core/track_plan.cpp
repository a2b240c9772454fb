/*
 * Turns a track's index and the run's options into plans that a render can follow: the file's
 * name, its audio range, the encoder's settings and tags, and its expected size. Whole tracks and
 * split parts all pass through one builder, which fills the encoding first and then asks the
 * format for sizes. A whole track yields one plan, a split one a plan for its loop and, where it
 * has one, its intro. The playlist's text and the memory needed are worked out from finished
 * plans.
 */
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "catalogue/track_names.h"
#include "core/loopcut_core.h"
#include "formats/format_table.h"
#include "formats/loudness_tags.h"
#include "formats/output_sink.h"
#include "render/track_renderer.h"

namespace loopcut {

namespace {

// The file's tags: its title, number and encoder, where the format always
// writes them or the user asks for tags (tags of their own, a cover, the
// loudness), so far as the format can hold them; the user's tags.
std::vector<tag> track_tags(int32_t index, const std::string& title, const output_options& output) {
  const output_format& format = *output.format;
  std::vector<tag> tags;
  if (format.always_tagged || !output.tags.empty() || output.cover || output.replaygain) {
    const tag own[] = {{"TITLE", title},
                       {"TRACKNUMBER", std::to_string(index + 1)},
                       {"TRACKTOTAL", std::to_string(TRACK_COUNT)},
                       {"ENCODER", std::string("loopcut ") + LOOPCUT_VERSION}};
    for (const tag& t : own) {
      // A format without holds_tag takes every name.
      if (format.holds_tag == nullptr || format.holds_tag(t.name)) tags.push_back(t);
    }
  }
  // The user's tags follow the program's own and are not filtered here.
  tags.insert(tags.end(), output.tags.begin(), output.tags.end());
  return tags;
}

// The value of each of the format's settings: the last one given, or the
// format's own default.
void encoder_settings(const output_options& output, int32_t settings[MAX_FORMAT_SETTINGS]) {
  const std::span<const format_setting> taken = output.format->settings;
  for (size_t i = 0; i < taken.size(); ++i) settings[i] = taken[i].fallback;
  for (const given_setting& given : output.settings) {
    // A setting that this format does not have gives a negative place and is skipped, so it cannot
    // write outside the array.
    const int place = find_setting(*output.format, given.option.c_str());
    if (place >= 0) settings[place] = given.value;
  }
}

}  // namespace

track_entry catalogue_track(int32_t index) { return track_table[static_cast<size_t>(index)]; }

std::string track_title(int32_t index) {
  const std::string name = track_names[index];
  return name.substr(0, name.size() - 4);  // every name ends in ".wav"
}

std::string part_title(int32_t index, split_part part) {
  const char* suffix = part == split_part::intro ? " - intro" : part == split_part::loop ? " - loop" : "";
  return track_title(index) + suffix;
}

std::string output_file_name(int32_t index, const output_format& format, bool numbered, split_part part) {
  char number[16] = "";
  // Index 4 gives "05 ", blank included; without numbering the prefix stays empty.
  if (numbered) std::snprintf(number, sizeof number, "%02d ", index + 1);
  return number + part_title(index, part) + format.extension;
}

bool lasts_the_length(int32_t index, const run_options& options, int64_t length_frames) {
  return track_data_size(track_table[static_cast<size_t>(index)], options) / BYTES_PER_FRAME >= length_frames;
}

// Without a wanted length the repeat count stands. Otherwise passes are tried from 1 upwards until
// the track is long enough: a 10 s intro and a 30 s loop without a fade last 40, 70, then 100 s,
// so a wanted 90 s takes 3 passes. If no smaller count is enough, the loop ends at MOST_PASSES,
// which is returned even if the track is still shorter.
int32_t planned_passes(int32_t index, const run_options& options, const output_options& output) {
  if (output.length_frames <= 0) return options.repeat;
  run_options passes = options;
  for (passes.repeat = 1; passes.repeat < MOST_PASSES; ++passes.repeat) {
    if (lasts_the_length(index, passes, output.length_frames)) break;
  }
  return passes.repeat;
}

namespace {

// A file's plan: the audio of `range` rendered with `options`.
track_plan plan_file(int32_t index, split_part part, const track_entry& range, const run_options& options,
                     const output_options& output, const cover_image* cover) {
  track_plan plan = {.format = output.format,
                     .index = index,
                     .part = part,
                     .file_name = output_file_name(index, *output.format, output.numbered, part),
                     .range = range,
                     .options = options,
                     .encoding = {},
                     .size = 0,
                     .estimate = 0};
  track_encoding& encoding = plan.encoding;
  encoding.data_bytes = track_data_size(range, options);
  encoding.loop_start_frame = loop_start_frame(range);
  // The end frame belongs to the loop, hence the 1: a loop from frame 100 to frame 199 has 100
  // frames.
  encoding.loop_frames = loop_end_frame(range) + 1 - loop_start_frame(range);
  // An intro part is described as a loop only to fit the range; marking it would make players
  // repeat the intro.
  encoding.loop_points = output.loop_points && part != split_part::intro;
  encoding.tags = track_tags(index, part_title(index, part), output);
  // There is no measurement yet at planning time, hence the nullptr; write_loudness later passes
  // the measured tags to the format.
  if (output.replaygain) encoding.loudness = loudness_tag_list(output.format->loudness, nullptr);
  // The plan keeps the pointer, not the image, so the cover must outlive the plan's use.
  encoding.cover = cover;
  encoder_settings(output, encoding.settings);
  // The sizes come last because the format works them out from the encoding: tags, a cover or
  // settings added later would not be counted. Without an estimate of its own, the format's bound
  // serves as one.
  plan.size = output.format->size_bound(encoding);
  plan.estimate = output.format->size_estimate != nullptr ? output.format->size_estimate(encoding) : plan.size;
  return plan;
}

}  // namespace

std::vector<track_plan> plan_track_files(int32_t index, const run_options& options, const output_options& output,
                                         const cover_image* cover) {
  const track_entry& entry = track_table[static_cast<size_t>(index)];
  if (!output.split) {
    run_options chosen = options;
    chosen.repeat = planned_passes(index, options, output);
    return {plan_file(index, split_part::whole, entry, chosen, output, cover)};
  }
  // Each part as a track of its own, played once, without a fade: the
  // intro as a "loop" that ends where the loop begins, the loop with no
  // intro, so that the loop file's loop is the whole file.
  run_options once = options;
  // A wanted length has no effect on parts, since planned_passes is asked only for whole tracks.
  once.repeat = 1;
  once.fade = 0;
  std::vector<track_plan> files;
  // A track whose loop starts at its very beginning has no intro and gives the loop file alone.
  // With start 0, loop start 1000 and loop end 5000, the parts are {0, 0, 1000} and {1000, 1000,
  // 5000}, which meet without a gap or overlap.
  if (entry.loop_start > entry.start) {
    files.push_back(plan_file(index, split_part::intro, {entry.start, entry.start, entry.loop_start}, once, output,
                              cover));
  }
  files.push_back(plan_file(index, split_part::loop, {entry.loop_start, entry.loop_start, entry.loop_end}, once,
                            output, cover));
  return files;
}

track_plan plan_track(int32_t index, const run_options& options, const output_options& output,
                      const cover_image* cover) {
  output_options whole = output;
  // With split cleared there is exactly one plan, so front() is valid and the caller gets the
  // whole track.
  whole.split = false;
  return plan_track_files(index, options, whole, cover).front();
}

int64_t render_memory(const track_plan& plan) {
  const int64_t encoder = plan.format->memory_bound != nullptr ? plan.format->memory_bound(plan.encoding) : 0;
  // One render holds a chunk buffer and the sink's buffer besides its encoder; a format without
  // memory_bound adds nothing.
  return encoder + static_cast<int64_t>(CHUNK_BYTES + SINK_BUFFER_BYTES);
}

std::string playlist_text(std::span<const track_plan> tracks) {
  std::string text = "#EXTM3U\n";
  for (const track_plan& track : tracks) {
    // Adding half a second's bytes rounds to the nearest second: 2.4 s gives 2 and 2.5 s gives 3.
    // The length comes from the audio data, not from the encoded file's size.
    const int32_t seconds = (track.encoding.data_bytes + BYTES_PER_SECOND / 2) / BYTES_PER_SECOND;
    text += "#EXTINF:" + std::to_string(seconds) + "," + part_title(track.index, track.part) + "\n" + track.file_name +
            "\n";
  }
  return text;
}

std::string playlist_name(const output_options& output) {
  for (const tag& t : output.tags) {
    if (t.name != "ALBUM") continue;
    std::string name;
    for (const char c : t.value) {
      // The cast keeps bytes of 0x80 and above, so UTF-8 letters survive where char is signed;
      // "A/B: Live..." becomes "A_B_ Live".
      const bool unfit = static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
      name += unfit ? '_' : c;
    }
    // Windows drops a name's trailing dots and blanks.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // An album name with nothing left after trimming is passed over, and a later ALBUM tag or the
    // default name is used.
    if (!name.empty()) return name + ".m3u8";
  }
  return "playlist.m3u8";
}

}  // namespace loopcut
