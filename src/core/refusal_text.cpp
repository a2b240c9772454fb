/*
 * Turns a refusal, the record that the option checks push, into the sentence shown on the command
 * line and into names for a front end. refusal_text picks the wording by the refusal's code and
 * fills it from the fields that code uses, so whoever builds a refusal must set those fields. The
 * words for settings come from one constant table indexed by setting_id, and the lists of formats
 * are built from output_formats() at the time of the call. Nothing here keeps state between calls.
 */
#include <iterator>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/output_format.h"
#include "shared/ascii_case.h"

namespace loopcut {

namespace {

// "a, b or c": the words in a list, the last joined by `last_word`.
std::string joined(const std::vector<std::string>& words, const char* last_word) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    // The last-word test sits inside i > 0, so a single word comes out bare and an empty list
    // gives "". With "or", the words 0, 1, 2 become "0, 1 or 2".
    if (i > 0) text += i + 1 == words.size() ? std::string(" ") + last_word + " " : ", ";
    text += words[i];
  }
  return text;
}

// Whether `format` takes the setting that a not_for_format refusal names.
bool takes(const output_format& format, setting_id setting, const char* option) {
  // The cases mirror the conditions under which check_output and check_endless push
  // not_for_format; the two must change together, or a refusal could list the very format it
  // refuses. `option` matters for encoder settings alone, so the others may leave it null.
  switch (setting) {
    case setting_id::encoder:
      return find_setting(format, option) >= 0;
    case setting_id::cover:
      return format.holds_cover;
    case setting_id::replaygain:
      return format.loudness != loudness_tags::none;
    case setting_id::loop_points:
      return format.marks_loop;
    case setting_id::endless:
      return format.start_endless != nullptr;
    default:
      return true;
  }
}

// The formats that take the setting, as a refusal lists them: "ogg and mp3".
std::string formats_taking(setting_id setting, const char* option) {
  std::vector<std::string> taking;
  for (const output_format* format : output_formats()) {
    if (takes(*format, setting, option)) taking.emplace_back(format->name);
  }
  return joined(taking, "and");
}

// "wav, flac, ogg, opus, mp3 or raw": the formats' names.
std::string format_names() {
  std::vector<std::string> names;
  for (const output_format* format : output_formats()) names.emplace_back(format->name);
  return joined(names, "or");
}

// The words for one setting. An empty string means that the setting has no word of that kind.
struct setting_words {
  setting_id setting;
  const char* name;    // for a front end's data
  const char* option;  // as the command line names it, where it is a named option
  const char* label;   // as a range refusal names it
};
// Rows stand in the order of setting_id, because words_of uses the enumerator as the index.
constexpr setting_words SETTINGS[] = {
    {setting_id::none, "none", "", ""},
    {setting_id::repeat, "repeat", "", "repeat"},
    {setting_id::fade, "fade", "", "fade"},
    {setting_id::fade_pattern, "fade_pattern", "", "fade pattern"},
    {setting_id::track, "track", "", "track number"},
    {setting_id::format, "format", "format", ""},
    {setting_id::encoder, "encoder", "", ""},
    {setting_id::cover, "cover", "cover", ""},
    {setting_id::replaygain, "replaygain", "replaygain", ""},
    {setting_id::loop_points, "loop_points", "loop-points", ""},
    {setting_id::split, "split", "split", ""},
    {setting_id::length, "length", "length", ""},
    {setting_id::tag, "tag", "tag", ""},
    {setting_id::endless, "endless", "endless", ""},
};

// Checks at compile time that row i describes setting i and that the table ends at `endless`. A
// row added after that one compiles only once the last line here names the new final setting.
constexpr bool indexed_by_setting() {
  for (size_t i = 0; i < std::size(SETTINGS); ++i) {
    if (static_cast<size_t>(SETTINGS[i].setting) != i) return false;
  }
  return std::size(SETTINGS) == static_cast<size_t>(setting_id::endless) + 1;
}
static_assert(indexed_by_setting());

const setting_words& words_of(setting_id setting) { return SETTINGS[static_cast<size_t>(setting)]; }

// The option that names the setting on the command line: a named option's,
// or an encoder setting's own.
std::string option_of(setting_id setting, const char* option) {
  // For an encoder setting `option` must not be null, since a std::string is built from it. Other
  // settings ignore it, which is why not_with_text can pass nullptr.
  return setting == setting_id::encoder ? option : words_of(setting).option;
}

// What a range refusal calls the setting: the run's own words, or the row's
// label of an encoder setting ("flac level").
std::string label_of(const refusal& why) {
  if (why.setting != setting_id::encoder) return words_of(why.setting).label;
  // An encoder refusal must carry its format and an option which that format has: a negative
  // find_setting result would turn into a huge index. check_range meets this, as check_output
  // calls it after finding the place.
  return why.format->settings[static_cast<size_t>(find_setting(*why.format, why.option))].label;
}

// Two settings that cannot go together, in the command line's words.
std::string not_with_text(setting_id setting, setting_id other) {
  // `other` is tested first. With fade, any setting but split gets the --endless wording, so a new
  // pair with fade needs its own branch.
  if (other == setting_id::fade) {
    return setting == setting_id::split ? "a split track has no fade: option --split cannot be given with fN or FN"
                                        : "option --endless cannot be given with fN or FN: the loop never ends";
  }
  if (other == setting_id::length) {
    return "options --" + option_of(setting, nullptr) + " and --length cannot both be given";
  }
  // What remains is --endless with tags, loop points, replaygain or a cover; one sentence serves
  // all four.
  return "option --endless writes the samples alone: no tags, cover, loop points or loudness";
}

std::string cover_words(const refusal& why) {
  // The size refusal carries its numbers in `value` and `most`, both in bytes; the other cover
  // refusals bring their reason ready-made in `detail`.
  if (why.code != refusal_code::cover_too_large) return why.detail;
  return "it is too large: " + std::to_string(why.value) + " bytes, at most " + std::to_string(why.most);
}

}  // namespace

std::string refusal_text(const refusal& why) {
  // Bounds refusals of the run's own settings have no format, so the null case is ordinary.
  const std::string format = why.format != nullptr ? why.format->name : "";
  switch (why.code) {
    case refusal_code::out_of_range:
      // "0-8", but "-1 to 10" where a minus sign would make a dash ambiguous.
      return label_of(why) + " must be " + std::to_string(why.least) + (why.least < 0 ? " to " : "-") +
             std::to_string(why.most);
    case refusal_code::not_listed: {
      std::vector<std::string> numbers;
      for (const int32_t allowed : why.listed) numbers.push_back(std::to_string(allowed));
      return label_of(why) + " must be " + joined(numbers, "or");
    }
    // `value` holds the first track and `second` the last. For 9 and 3 the text reads "track range
    // runs backwards: T9-3 (tracks 3 to 9 are T3-9)".
    case refusal_code::backwards: {
      const std::string first = std::to_string(why.value);
      const std::string last = std::to_string(why.second);
      return "track range runs backwards: T" + first + "-" + last + " (tracks " + last + " to " + first + " are T" +
             last + "-" + first + ")";
    }
    case refusal_code::not_for_format:
      return "option --" + option_of(why.setting, why.option) + " applies to " +
             formats_taking(why.setting, why.option) + ", not " + format;
    case refusal_code::one_at_a_time:
      // The std::string starts the chain because two plain character pointers cannot be added.
      return std::string("options --") + why.option + " and --" + why.other_option + " cannot both be given for " +
             format;
    case refusal_code::not_with:
      return not_with_text(why.setting, why.other);
    case refusal_code::own_tag:
      return "tag " + why.name + " is written by loopcut itself (" + why.detail + ")";
    case refusal_code::tag_of_option:
      return "tag " + why.name + " is set by --" + why.detail;
    case refusal_code::tag_not_held:
      return "a " + format + " file cannot hold the tag " + why.name;
    case refusal_code::value_not_held:
      // `detail` is "U+FFFE" or "U+FFFF" when noncharacter_in found one, and empty when the
      // encoder refused the value for another reason.
      return "a " + format + " file cannot hold the tag " + why.name + ": its encoder refuses " +
             (why.detail.empty() ? "its value" : why.detail);
    case refusal_code::not_key_value:
      return "option --tag needs KEY=VALUE, KEY printable ASCII without '=': " + why.name;
    case refusal_code::not_utf8:
      // A tag that came from a named option is reported by that option, which is what the user
      // typed; otherwise by the tag's name.
      return why.tag_option != nullptr ? std::string("option --") + why.tag_option + " is not UTF-8 text"
                                       : "tag " + why.name + " is not UTF-8 text";
    case refusal_code::unknown_format:
      return "unknown format: " + why.name + " (" + format_names() + ")";
    case refusal_code::format_left_out: {
      std::string name = why.name;  // said as the usage text lists it
      for (char& c : name) c = ascii_lower(c);
      return "this loopcut was built without " + why.detail + " support: --format=" + name + " is not available";
    }
    case refusal_code::cover_too_large:
    case refusal_code::cover_not_picture:
    case refusal_code::cover_damaged:
      return "cannot use " + why.name + " as the cover: " + cover_words(why);
  }
  return "";
}

const char* refusal_code_name(refusal_code code) {
  // Indexed by refusal_code, so the names must keep the enumerators' order. The assertion below
  // checks the count alone; two swapped names would still compile.
  constexpr const char* NAMES[] = {
      "out_of_range", "not_listed",    "backwards",       "not_for_format",  "one_at_a_time",     "not_with",
      "own_tag",      "tag_of_option", "tag_not_held",    "value_not_held",  "not_key_value",     "not_utf8",
      "unknown_format", "format_left_out", "cover_too_large", "cover_not_picture", "cover_damaged",
  };
  static_assert(std::size(NAMES) == static_cast<size_t>(refusal_code::cover_damaged) + 1);
  return NAMES[static_cast<size_t>(code)];
}

const char* refusal_setting_name(setting_id setting, const char* option) {
  // An encoder setting goes by its own option name when there is one, since the table has just
  // "encoder" for them all.
  return setting == setting_id::encoder && option != nullptr ? option : words_of(setting).name;
}

std::string first_refusal_text(std::span<const refusal> refusals) {
  // An empty string means nothing was refused; otherwise the text ends in a newline. The order in
  // which the checks push decides which refusal the user sees: check_output starts from
  // check_options' list, so a bad repeat count is reported before a bad tag.
  return refusals.empty() ? "" : refusal_text(refusals.front()) + "\n";
}

}  // namespace loopcut
