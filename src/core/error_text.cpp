#include <array>
#include <cstdio>
#include <cstring>

#include "core/loopcut_core.h"

namespace loopcut {

namespace {

// The codes whose words are kept: every errno the systems here give (Linux's
// end at 133, Windows' at 140), with room to spare; and room for the longest
// words (45 characters on Linux), kept without the heap, which may be what
// ran out by the time a message is due.
constexpr int KEPT_CODES = 256;
constexpr size_t WORDS_BYTES = 96;
using error_words = std::array<char, WORDS_BYTES>;

// strerror_r comes in two forms: XSI's fills the buffer and returns 0, GNU's
// returns the words, in the buffer or in a table of its own.
[[maybe_unused]] const char* words_of(int result, const char* buffer) { return result == 0 ? buffer : ""; }
[[maybe_unused]] const char* words_of(const char* result, const char*) { return result; }

// The system's words for `error`, as strerror gives them, from a call that
// shares no buffer with any other.
error_words system_words(int error) {
  error_words words = {};
#ifdef _WIN32
  if (strerror_s(words.data(), words.size(), error) != 0) words[0] = '\0';
#else
  char buffer[WORDS_BYTES] = "";
  std::snprintf(words.data(), words.size(), "%s", words_of(strerror_r(error, buffer, sizeof buffer), buffer));
#endif
  return words;
}

}  // namespace

const char* error_text(int error) {
  switch (error) {
    case ENDED_EARLY:
      return "unexpected end of file";
    case NOT_A_REGULAR_FILE:
      return "not a regular file";
    case ENCODER_REFUSED:
      return "the encoder refused it";
    default:
      break;
  }
  // Made once, by whichever thread asks first (the language makes that
  // safe), and only read afterwards: words that no later call changes.
  static const std::array<error_words, KEPT_CODES> words = [] {
    std::array<error_words, KEPT_CODES> all;
    for (int code = 0; code < KEPT_CODES; ++code) all[static_cast<size_t>(code)] = system_words(code);
    return all;
  }();
  if (error < 0 || error >= KEPT_CODES) return "Unknown error";
  return words[static_cast<size_t>(error)].data();
}

}  // namespace loopcut
