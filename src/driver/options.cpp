/*
 * Turns the letter arguments into run options without refusing anything. parse_options goes
 * through the arguments once: is_repeat_count picks out the repeat counts, and the switch takes
 * the letters that remain, each value read by read_number from just after its letter.
 */
#include "driver/options.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int32_t read_number(const char* text, const char** end) {
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Unsigned, so that too many digits wrap: 4294967295 comes back as -1, and 4294967297 as 1.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10u + static_cast<uint32_t>(*text - '0');
  }
  if (negative) value = 0u - value;
  if (end != nullptr) *end = text;
  return static_cast<int32_t>(value);
}

bool is_repeat_count(const char* arg) {
  switch (arg[0]) {
    case 'f':
    case 'F':
    case 'P':
    case 'p':
    case 'T':
    case 't':
      return false;
    default:
      return true;
  }
}

loopcut::run_options parse_options(int argc, const char* const* argv) {
  loopcut::run_options options = loopcut::DEFAULT_RUN;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (is_repeat_count(arg)) {
      options.repeat = read_number(arg);
      continue;
    }
    switch (arg[0]) {
      case 'f':
        options.fade = read_number(arg + 1);
        break;
      // F10 is stored as -10, and F-10 as 10.
      case 'F':
        // Negated modulo 2^32, like the number itself.
        options.fade = static_cast<int32_t>(0u - static_cast<uint32_t>(read_number(arg + 1)));
        break;
      case 'P':
      case 'p':
        options.fade_pattern = read_number(arg + 1);
        break;
      case 'T':
      case 't': {
        const char* rest = nullptr;
        // The reading stops at the first character after the number: for T3-5 at "-5", which gives
        // tracks 3 to 5. T3 alone, or T3- with no digit after it, has 3 as its last track too.
        options.first_track = read_number(arg + 1, &rest);
        options.last_track = options.first_track;
        // TA-B: tracks A to B. A first track of 0 would read as no track
        // option at all, so it is kept as -1, which the track check refuses.
        if (rest[0] == '-' && rest[1] >= '0' && rest[1] <= '9') {
          options.last_track = read_number(rest + 1);
          if (options.first_track == 0) options.first_track = -1;
        }
        break;
      }
      default:
        break;
    }
  }
  return options;
}
