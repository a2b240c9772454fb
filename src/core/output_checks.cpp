#include <algorithm>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/output_format.h"
#include "shared/ascii_case.h"

namespace loopcut {

namespace {

// The value of `option` that counts: the last one given, or nullptr.
const given_setting* last_given(const output_options& output, const std::string& option) {
  const given_setting* last = nullptr;
  for (const given_setting& given : output.settings) {
    if (given.option == option) last = &given;
  }
  return last;
}

// A value of the format's setting at `place` outside what its row takes.
void check_range(const output_format& format, int place, const char* option, int32_t value,
                 std::vector<refusal>& refusals) {
  const format_setting& setting = format.settings[static_cast<size_t>(place)];
  const bool listed = !setting.values.empty();
  if (listed ? std::find(setting.values.begin(), setting.values.end(), value) != setting.values.end()
             : value >= setting.min && value <= setting.max) {
    return;
  }
  refusals.push_back({.code = listed ? refusal_code::not_listed : refusal_code::out_of_range,
                      .setting = setting_id::encoder,
                      .option = option,
                      .format = &format,
                      .value = value,
                      .least = setting.min,
                      .most = setting.max,
                      .listed = setting.values});
}

// The tags the tool writes itself, and what sets each: a user's tag of the
// same name would stand beside the tool's (two TIT2 frames in an MP3 file, a
// LOOPSTART before the real one that a player reads first).
struct own_tag {
  const char* name;
  const char* source;
};
constexpr own_tag OWN_TAGS[] = {
    {"TITLE", "the track's title"},
    {"TRACKNUMBER", "the track's number"},
    {"TRACKTOTAL", "the number of tracks"},
    {"ENCODER", "the encoder's name"},
    {"LOOPSTART", "--loop-points"},
    {"LOOPLENGTH", "--loop-points"},
    {"REPLAYGAIN_TRACK_GAIN", "--replaygain"},
    {"REPLAYGAIN_TRACK_PEAK", "--replaygain"},
    {"REPLAYGAIN_ALBUM_GAIN", "--replaygain"},
    {"REPLAYGAIN_ALBUM_PEAK", "--replaygain"},
    {"R128_TRACK_GAIN", "--replaygain"},
    {"R128_ALBUM_GAIN", "--replaygain"},
    {"METADATA_BLOCK_PICTURE", "--cover"},
};

// A refusal of the tag at `place` among `tags`, in `format` where it is the
// format's, with `detail`.
refusal tag_refusal(refusal_code code, const std::vector<tag>& tags, size_t place, std::string detail,
                    const output_format* format = nullptr) {
  return {.code = code,
          .setting = setting_id::tag,
          .format = format,
          .place = static_cast<int32_t>(place),
          .name = tags[place].name,
          .tag_option = tags[place].option,
          .detail = std::move(detail)};
}

// The tags of the user's that the tool writes too, or that a named option
// also sets: one refusal for each such tag.
void check_collisions(const std::vector<tag>& tags, std::vector<refusal>& refusals) {
  for (size_t i = 0; i < tags.size(); ++i) {
    const auto own = std::find_if(std::begin(OWN_TAGS), std::end(OWN_TAGS),
                                  [&](const own_tag& t) { return same_ascii_name(tags[i].name, t.name); });
    if (own != std::end(OWN_TAGS)) {
      refusals.push_back(tag_refusal(refusal_code::own_tag, tags, i, own->source));
      continue;
    }
    for (size_t k = 0; k < tags.size(); ++k) {
      if (k != i && tags[i].option == nullptr && tags[k].option != nullptr && same_ascii_name(tags[i].name, tags[k].name)) {
        refusals.push_back(tag_refusal(refusal_code::tag_of_option, tags, i, tags[k].option));
        break;
      }
    }
  }
}

// The first character of `value` that no encoder should be asked to hold,
// a noncharacter U+FFFE or U+FFFF, as "U+FFFE"; "" for none.
std::string noncharacter_in(const std::string& value) {
  const size_t at = value.find("\xEF\xBF");
  if (at == std::string::npos || at + 2 >= value.size()) return "";
  const auto last = static_cast<unsigned char>(value[at + 2]);
  return last == 0xBE ? "U+FFFE" : last == 0xBF ? "U+FFFF" : noncharacter_in(value.substr(at + 3));
}

// Whether the format cannot hold each tag, or its encoder its value.
void check_tags_held(const output_format& format, const std::vector<tag>& tags, std::vector<refusal>& refusals) {
  for (size_t i = 0; i < tags.size(); ++i) {
    if (format.holds_tag != nullptr && !format.holds_tag(tags[i].name)) {
      refusals.push_back(tag_refusal(refusal_code::tag_not_held, tags, i, "", &format));
    }
    if (format.holds_value != nullptr && !format.holds_value(tags[i].value)) {
      refusals.push_back(tag_refusal(refusal_code::value_not_held, tags, i, noncharacter_in(tags[i].value), &format));
    }
  }
}

refusal not_for(const output_format& format, setting_id setting, const char* option = nullptr) {
  return {.code = refusal_code::not_for_format, .setting = setting, .option = option, .format = &format};
}

refusal not_with(setting_id setting, setting_id other) {
  return {.code = refusal_code::not_with, .setting = setting, .other = other};
}

// A run setting outside its bounds, as the command line says them.
void check_bounds(setting_id setting, int64_t value, int64_t least, int64_t most, std::vector<refusal>& refusals) {
  if (value < least || value > most) {
    refusals.push_back({.code = refusal_code::out_of_range, .setting = setting, .value = value, .least = least, .most = most});
  }
}

}  // namespace

std::vector<refusal> check_options(const run_options& options) {
  std::vector<refusal> refusals;
  check_bounds(setting_id::repeat, options.repeat, 1, MOST_PASSES, refusals);
  // The seconds of a fade, of the last pass's or of a tail (a negative fade).
  if (options.fade < -30 || options.fade > 30) {
    refusals.push_back({.code = refusal_code::out_of_range, .setting = setting_id::fade, .value = options.fade, .most = 30});
  }
  check_bounds(setting_id::fade_pattern, options.fade_pattern, 0, 3, refusals);
  // A track number of 0 (T0, or T alone) would select no track at all.
  const bool first_out = options.first_track < 0 || options.first_track > TRACK_COUNT;
  if (first_out || options.last_track < 1 || options.last_track > TRACK_COUNT) {
    check_bounds(setting_id::track, first_out ? options.first_track : options.last_track, 1, TRACK_COUNT, refusals);
  } else if (options.first_track > options.last_track) {
    // Both numbers are tracks, but in the wrong order: say so, and how to write it.
    refusals.push_back({.code = refusal_code::backwards,
                        .setting = setting_id::track,
                        .value = options.first_track,
                        .second = options.last_track,
                        .least = 1,
                        .most = TRACK_COUNT});
  }
  return refusals;
}

std::vector<refusal> check_output(const run_options& options, const output_options& output) {
  std::vector<refusal> refusals = check_options(options);
  const output_format& format = *output.format;
  std::vector<const char*> given;  // the options of the format's settings that were given
  for (const char* option : setting_options()) {
    const given_setting* value = last_given(output, option);
    if (value == nullptr) continue;
    const int place = find_setting(format, option);
    if (place < 0) {
      refusals.push_back(not_for(format, setting_id::encoder, option));
      continue;
    }
    check_range(format, place, option, value->value, refusals);
    given.push_back(option);
  }
  if (format.one_setting && given.size() > 1) {
    refusals.push_back({.code = refusal_code::one_at_a_time,
                        .setting = setting_id::encoder,
                        .option = given[0],
                        .other = setting_id::encoder,
                        .other_option = given[1],
                        .format = &format});
  }
  if (output.cover && !format.holds_cover) refusals.push_back(not_for(format, setting_id::cover));
  if (output.replaygain && format.loudness == loudness_tags::none) {
    refusals.push_back(not_for(format, setting_id::replaygain));
  }
  check_collisions(output.tags, refusals);
  check_tags_held(format, output.tags, refusals);
  if (output.loop_points && !format.marks_loop) refusals.push_back(not_for(format, setting_id::loop_points));
  if (output.split && options.fade != 0) refusals.push_back(not_with(setting_id::split, setting_id::fade));
  if (output.split && output.length_frames > 0) refusals.push_back(not_with(setting_id::split, setting_id::length));
  return refusals;
}

std::vector<refusal> check_endless(const run_options& options, const output_options& output) {
  std::vector<refusal> refusals;
  if (output.format->start_endless == nullptr) refusals.push_back(not_for(*output.format, setting_id::endless));
  if (options.fade != 0) refusals.push_back(not_with(setting_id::endless, setting_id::fade));
  if (output.length_frames > 0) refusals.push_back(not_with(setting_id::endless, setting_id::length));
  // A stream of the samples alone: each of these would need a header.
  const std::pair<bool, setting_id> extras[] = {{!output.tags.empty(), setting_id::tag},
                                                {output.loop_points, setting_id::loop_points},
                                                {output.replaygain, setting_id::replaygain},
                                                {output.cover, setting_id::cover}};
  for (const auto& [given, setting] : extras) {
    if (given) refusals.push_back(not_with(setting_id::endless, setting));
  }
  return refusals;
}

std::string validate_options(const run_options& options) { return first_refusal_text(check_options(options)); }

std::string validate_output(const run_options& options, const output_options& output) {
  return first_refusal_text(check_output(options, output));
}

track_range selected_tracks(const run_options& options) {
  // Track numbers are 1-based and inclusive, so the last one already is the 0-based exclusive end:
  // 3 to 5 becomes [2, 5). A first track of 0 means none was named and starts at index 0.
  return {options.first_track != 0 ? options.first_track - 1 : 0, options.last_track};
}

}  // namespace loopcut
