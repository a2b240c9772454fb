// The checks of text as the user gives it (up to a NUL, as an argument
// ends): a --tag's KEY=VALUE, a named tag
// option's value (--album and the others), a --length duration, the whole
// numbers of the formats' settings and --jobs, the letter options' numbers,
// and UTF-8. The input's first byte chooses the check, the rest is the
// text. Each is held to a reader written here from the option's documented
// form, apart from the tool's: it refuses what that reader refuses, takes
// what it takes, and gives the same value.
#include <cstdint>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "driver/command_line.h"
#include "driver/options.h"
#include "fuzz_support.h"

using namespace loopcut;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "KEY=VALUE": a key of printable ASCII (0x20 to 0x7D, as a Vorbis
// comment's name) without '=', not empty, taken in capitals; the value
// after the first '=', UTF-8.
void check_tag(const std::string& text) {
  output_options output;
  const std::vector<refusal> refused = add_tag(output, text);
  const size_t equals = text.find('=');
  bool key_ok = equals != std::string::npos && equals > 0;
  for (size_t i = 0; key_ok && i < equals; ++i) key_ok = text[i] >= 0x20 && text[i] <= 0x7D;
  if (!key_ok) {
    expect(refused.size() == 1 && refused[0].code == refusal_code::not_key_value, "a key refused as no KEY=VALUE");
    return;
  }
  const std::string value = text.substr(equals + 1);
  if (!well_formed_utf8(value)) {
    expect(refused.size() == 1 && refused[0].code == refusal_code::not_utf8, "a value that is no UTF-8 refused");
    return;
  }
  expect(refused.empty() && output.tags.size() == 1, "a KEY=VALUE taken");
  std::string key = text.substr(0, equals);
  for (char& c : key) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  expect(output.tags[0].name == key && output.tags[0].value == value && output.tags[0].option == nullptr,
         "the tag is its key in capitals and its value");
}

// A named tag option's value: any UTF-8 text; a later one replaces it.
void check_tag_option(const tag_option& option, const std::string& first, const std::string& second) {
  output_options output;
  const bool first_ok = add_tag(output, "OTHER=x").empty() && set_tag_option(output, option, first).empty();
  const bool second_ok = set_tag_option(output, option, second).empty();
  expect(first_ok == well_formed_utf8(first) && second_ok == well_formed_utf8(second),
         std::string("--") + option.option + " takes UTF-8 and only that");
  const std::string* last = second_ok ? &second : first_ok ? &first : nullptr;
  expect(output.tags.size() == (last != nullptr ? 2u : 1u), "one tag for the option, however often it is given");
  if (last != nullptr) {
    expect(output.tags[1].name == option.tag && output.tags[1].value == *last && output.tags[1].option == option.option,
           "the option's tag holds its last value");
  }
}

// A duration, as the manual gives it: seconds, M:SS or H:MM:SS, the last
// field with a fraction of one to three digits (to the millisecond); the
// fields after the first of two digits, each at most 59; more than nothing
// and at most a day. Its frames to the nearest; -1 where it is none.
int64_t duration_frames(const std::string& text) {
  std::vector<std::string> fields(1);
  std::string fraction;
  bool in_fraction = false;
  for (const char c : text) {
    if (c == ':' && !in_fraction) {
      fields.emplace_back();
    } else if (c == '.' && !in_fraction) {
      in_fraction = true;
    } else if (is_digit(c)) {
      (in_fraction ? fraction : fields.back()) += c;
    } else {
      return -1;
    }
  }
  if (fields.size() > 3 || (in_fraction && (fraction.empty() || fraction.size() > 3))) return -1;
  int64_t seconds = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (field.empty() || (i > 0 && field.size() != 2)) return -1;
    int64_t value = 0;
    for (const char c : field) value = std::min<int64_t>(value * 10 + (c - '0'), int64_t{1} << 40);
    if (i > 0 && value > 59) return -1;
    seconds = std::min<int64_t>(seconds * 60 + value, int64_t{1} << 40);
  }
  int64_t millis = 0;
  for (size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  const int64_t total = seconds * 1000 + millis;
  if (total > int64_t{86400} * 1000) return -1;
  const int64_t frames = (total * SAMPLE_RATE + 500) / 1000;
  return frames > 0 ? frames : -1;
}

void check_length(const std::string& text) {
  const std::string option = "--length=" + text;
  const char* argv[] = {"loopcut", option.c_str()};
  const command_line line = parse_command_line(2, argv);
  const int64_t frames = duration_frames(text);
  expect((frames > 0) == line.refusal.empty(), "--length refuses exactly what is no duration: " + text);
  if (frames > 0) expect(line.output.length_frames == frames && line.length == text, "--length's frames: " + text);
}

// A whole number: an optional minus, then decimal digits and nothing else;
// beyond what 32 bits hold, the largest they hold.
void check_whole_number(const std::string& text) {
  const size_t digits_at = !text.empty() && text[0] == '-' ? 1 : 0;
  bool number = text.size() > digits_at;
  for (size_t i = digits_at; number && i < text.size(); ++i) number = is_digit(text[i]);
  int64_t value = 0;
  for (size_t i = digits_at; number && i < text.size(); ++i) {
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
  }
  const int32_t expected = number ? static_cast<int32_t>(digits_at == 1 ? -value : value) : INVALID_NUMBER;
  expect(read_whole_number(text.c_str()) == expected, "a whole number read otherwise: " + text);
}

// A letter option's number, as atol reads it: white space, a sign, the
// digits up to the first other character; modulo 2^32.
void check_letter_number(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  uint32_t value = 0;
  for (; at < text.size() && is_digit(text[at]); ++at) value = value * 10u + static_cast<uint32_t>(text[at] - '0');
  if (negative) value = 0u - value;
  const char* end = nullptr;
  expect(read_number(text.c_str(), &end) == static_cast<int32_t>(value), "a letter option's number read otherwise: " + text);
  expect(end == text.c_str() + at, "the number's reading stops after its digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in = {data, size};
  const uint8_t choice = take_byte(in);
  switch (choice % 6) {
    case 0:
      check_tag(take_text(in, in.left));
      break;
    case 1: {
      const tag_option& option = TAG_OPTIONS[take_byte(in) % std::size(TAG_OPTIONS)];
      const std::string first = take_text(in, in.left);
      check_tag_option(option, first, take_text(in, in.left));
      break;
    }
    case 2:
      check_length(take_text(in, in.left));
      break;
    case 3:
      check_whole_number(take_text(in, in.left));
      break;
    case 4:
      check_letter_number(take_text(in, in.left));
      break;
    default: {
      // UTF-8 alone, in a tag's value and in a named option's.
      const std::string text = take_text(in, in.left);
      output_options output;
      expect(add_tag(output, "K=" + text).empty() == well_formed_utf8(text), "a tag's value judged as UTF-8 otherwise");
      expect(set_tag_option(output, TAG_OPTIONS[0], text).empty() == well_formed_utf8(text),
             "a named option's value judged as UTF-8 otherwise");
      break;
    }
  }
  return 0;
}
