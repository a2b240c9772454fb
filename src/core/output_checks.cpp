#include <algorithm>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "shared/ascii_case.h"

namespace {

// "a, b or c": the words in a list, the last joined by `last_word`.
std::string joined(const std::vector<std::string>& words, const char* last_word) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? std::string(" ") + last_word + " " : ", ";
    text += words[i];
  }
  return text;
}

// An option that the format does not take: which formats take it.
template <typename takes>
std::string refusal_for_format(const output_format& format, const std::string& option, takes format_takes) {
  std::vector<std::string> taking;
  for (const output_format* other : output_formats()) {
    if (format_takes(*other)) taking.emplace_back(other->name);
  }
  return "option --" + option + " applies to " + joined(taking, "and") + ", not " + format.name + "\n";
}

// The value of `option` that counts: the last one given, or nullptr.
const given_setting* last_given(const output_options& output, const std::string& option) {
  const given_setting* last = nullptr;
  for (const given_setting& given : output.settings) {
    if (given.option == option) last = &given;
  }
  return last;
}

// The message for a setting's value outside what the format takes, or "".
std::string range_refusal(const format_setting& setting, int32_t value) {
  if (!setting.values.empty() &&
      std::find(setting.values.begin(), setting.values.end(), value) == setting.values.end()) {
    std::vector<std::string> numbers;
    for (const int32_t allowed : setting.values) numbers.push_back(std::to_string(allowed));
    return std::string(setting.label) + " must be " + joined(numbers, "or") + "\n";
  }
  if (value < setting.min || value > setting.max) {
    // "0-8", but "-1 to 10" where a minus sign would make a dash ambiguous.
    return std::string(setting.label) + " must be " + std::to_string(setting.min) +
           (setting.min < 0 ? " to " : "-") + std::to_string(setting.max) + "\n";
  }
  return "";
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

// A tag of the user's that the tool writes too, or that a named option also
// sets: "tag TITLE is written by loopcut itself (the track's title)\n", or "".
std::string collision_refusal(const std::vector<tag>& tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    for (const own_tag& own : OWN_TAGS) {
      if (same_ascii_name(tags[i].name, own.name)) {
        return "tag " + tags[i].name + " is written by loopcut itself (" + own.source + ")\n";
      }
    }
    for (size_t k = 0; k < tags.size(); ++k) {
      if (k != i && tags[i].option == nullptr && tags[k].option != nullptr && same_ascii_name(tags[i].name, tags[k].name)) {
        return "tag " + tags[i].name + " is set by --" + tags[k].option + "\n";
      }
    }
  }
  return "";
}

// The first character of `value` that no encoder should be asked to hold,
// a noncharacter U+FFFE or U+FFFF, as "U+FFFE"; "" for none.
std::string noncharacter_in(const std::string& value) {
  const size_t at = value.find("\xEF\xBF");
  if (at == std::string::npos || at + 2 >= value.size()) return "";
  const auto last = static_cast<unsigned char>(value[at + 2]);
  return last == 0xBE ? "U+FFFE" : last == 0xBF ? "U+FFFF" : noncharacter_in(value.substr(at + 3));
}

}  // namespace

std::string validate_options(const run_options& options) {
  if (options.repeat < 1 || options.repeat > MOST_PASSES) return "repeat must be 1-10\n";
  if (options.fade < -30 || options.fade > 30) return "fade must be 0-30\n";
  if (options.fade_pattern < 0 || options.fade_pattern > 3) return "fade pattern must be 0-3\n";
  // A track number of 0 (T0, or T alone) would select no track at all.
  if (options.first_track < 0 || options.first_track > TRACK_COUNT || options.last_track < 1 ||
      options.last_track > TRACK_COUNT) {
    return "track number must be 1-" + std::to_string(TRACK_COUNT) + "\n";
  }
  // Both numbers are tracks, but in the wrong order: say so, and how to write it.
  if (options.first_track > options.last_track) {
    const std::string first = std::to_string(options.first_track);
    const std::string last = std::to_string(options.last_track);
    return "track range runs backwards: T" + first + "-" + last + " (tracks " + last + " to " + first + " are T" +
           last + "-" + first + ")\n";
  }
  return "";
}

std::string validate_output(const run_options& options, const output_options& output) {
  std::string message = validate_options(options);
  if (!message.empty()) return message;
  const output_format& format = *output.format;
  std::vector<std::string> given;  // the options of the format's settings that were given
  for (const char* option : setting_options()) {
    const given_setting* value = last_given(output, option);
    if (value == nullptr) continue;
    const int place = find_setting(format, option);
    if (place < 0) {
      return refusal_for_format(format, option,
                                [&](const output_format& other) { return find_setting(other, option) >= 0; });
    }
    message = range_refusal(format.settings[static_cast<size_t>(place)], value->value);
    if (!message.empty()) return message;
    given.emplace_back(option);
  }
  if (format.one_setting && given.size() > 1) {
    return "options --" + given[0] + " and --" + given[1] + " cannot both be given for " + format.name + "\n";
  }
  if (output.cover && !format.holds_cover) {
    return refusal_for_format(format, "cover", [](const output_format& other) { return other.holds_cover; });
  }
  if (output.replaygain && format.loudness == loudness_tags::none) {
    return refusal_for_format(format, "replaygain",
                              [](const output_format& other) { return other.loudness != loudness_tags::none; });
  }
  message = collision_refusal(output.tags);
  if (!message.empty()) return message;
  for (const tag& t : output.tags) {
    if (format.holds_tag != nullptr && !format.holds_tag(t.name)) {
      return std::string("a ") + format.name + " file cannot hold the tag " + t.name + "\n";
    }
    if (format.holds_value != nullptr && !format.holds_value(t.value)) {
      const std::string character = noncharacter_in(t.value);
      return std::string("a ") + format.name + " file cannot hold the tag " + t.name + ": its encoder refuses " +
             (character.empty() ? "its value" : character) + "\n";
    }
  }
  if (output.loop_points && !format.marks_loop) {
    return refusal_for_format(format, "loop-points", [](const output_format& other) { return other.marks_loop; });
  }
  if (output.split && options.fade != 0) {
    return "a split track has no fade: option --split cannot be given with fN or FN\n";
  }
  if (output.split && output.length_frames > 0) return "options --split and --length cannot both be given\n";
  return "";
}

track_range selected_tracks(const run_options& options) {
  return {options.first_track != 0 ? options.first_track - 1 : 0, options.last_track};
}
