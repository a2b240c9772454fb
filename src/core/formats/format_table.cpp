/*
 * Keeps the output formats compiled into this build in one constant table of pointers and answers
 * lookups over it. The same build switches fill a second table with the formats left out, so a
 * caller whose name finds no format can still learn that it is a known one. Nothing here changes
 * after compilation, so the lookups need no set-up or order of calls.
 */
#include "formats/format_table.h"

#include <algorithm>
#include <cstring>

#include "shared/ascii_case.h"

namespace loopcut {

namespace {

// The order here is the order in which output_formats lists the formats and setting_options meets
// their options.
constexpr const output_format* FORMATS[] = {
    &WAV_FORMAT,
#if LOOPCUT_HAS_FLAC
    &FLAC_FORMAT,
#endif
#if LOOPCUT_HAS_VORBIS
    &OGG_FORMAT,
#endif
#if LOOPCUT_HAS_OPUS
    &OPUS_FORMAT,
#endif
#if LOOPCUT_HAS_MP3
    &MP3_FORMAT,
#endif
    &RAW_FORMAT,
};

// The formats whose library a build may lack: the name after --format=, and
// the format's own name.
struct left_out_format {
  const char* name;
  const char* title;
};
// The null row keeps the array from being empty, which C++ forbids, when every library is present.
constexpr left_out_format LEFT_OUT[] = {
#if !LOOPCUT_HAS_FLAC
    {"flac", "FLAC"},
#endif
#if !LOOPCUT_HAS_VORBIS
    {"ogg", "Ogg Vorbis"},
#endif
#if !LOOPCUT_HAS_OPUS
    {"opus", "Opus"},
#endif
#if !LOOPCUT_HAS_MP3
    {"mp3", "MP3"},
#endif
    {nullptr, nullptr},
};

}  // namespace

std::span<const output_format* const> output_formats() { return FORMATS; }

std::vector<const char*> setting_options() {
  std::vector<const char*> options;
  for (const output_format* format : FORMATS) {
    for (const format_setting& setting : format->settings) {
      const auto known = [&](const char* option) { return std::strcmp(option, setting.option) == 0; };
      // Compared by text, not by pointer, so an option that two formats share is listed once, at
      // its first place.
      if (std::none_of(options.begin(), options.end(), known)) options.push_back(setting.option);
    }
  }
  return options;
}

const output_format* find_format(const char* name) {
  for (const output_format* format : FORMATS) {
    if (same_ascii_name(format->name, name)) return format;
  }
  return nullptr;
}

const char* format_left_out(const char* name) {
  for (const left_out_format& left_out : LEFT_OUT) {
    // The null test must come first, to keep the closing row's null name out of the comparison.
    if (left_out.name != nullptr && same_ascii_name(left_out.name, name)) return left_out.title;
  }
  return nullptr;
}

format_facts describe_format(const output_format& format) {
  return {.name = format.name,
          .extension = format.extension,
          .summary = format.summary,
          .stream_rate = format.stream_rate,
          .encodes = format.encodes,
          .exact_size = format.exact_size,
          .estimates_size = format.size_estimate != nullptr,
          .holds_cover = format.holds_cover,
          .takes_loudness = format.loudness != loudness_tags::none,
          .marks_loop = format.marks_loop,
          .holds_any_tag = format.holds_tag == nullptr,
          .one_setting = format.one_setting,
          .streams_endlessly = format.start_endless != nullptr,
          .stream_is_file = format.stream_is_file,
          .settings = format.settings};
}

bool format_holds_tag(const output_format& format, const std::string& name) {
  // A null holds_tag means that the format takes any tag, as holds_any_tag reports above.
  return format.holds_tag == nullptr || format.holds_tag(name);
}

// The position in the format's own settings, so 1 for its second, or -1 where it has no such
// option.
int find_setting(const output_format& format, const char* option) {
  for (size_t i = 0; i < format.settings.size(); ++i) {
    if (std::strcmp(format.settings[i].option, option) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace loopcut
