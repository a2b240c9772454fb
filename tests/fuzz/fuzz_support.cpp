/*
 * Turns fuzzer bytes into choices, text and arguments, and gives the targets their checks and
 * their way to fail. The take_ functions share one cursor, moving `at` and `left` together, so the
 * order of calls decides which bytes mean what. split_arguments builds on take_text, and
 * argument_pointers then points into the strings it returned.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

uint8_t take_byte(fuzz_input& in) {
  if (in.left == 0) return 0;
  --in.left;
  return *in.at++;
}

uint64_t take_number(fuzz_input& in, int bytes) {
  uint64_t value = 0;
  // The first byte is the lowest: 01 02 gives 0x0201. Past the end the missing high bytes are 0.
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(take_byte(in)) << (8 * i);
  return value;
}

int32_t take_in(fuzz_input& in, int32_t least, int32_t most) {
  // Widened before the subtraction, so that the whole int32_t range gives 2^32 instead of
  // overflowing. `least` must not be above `most`: one above would make the span 0 and the
  // remainder below undefined.
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(most) - least) + 1;
  const uint64_t raw = take_number(in, span <= 256 ? 1 : 4);
  // For -2 to 2 the span is 5, so a byte of 13 leaves 3 and gives 1.
  return static_cast<int32_t>(least + static_cast<int64_t>(raw % span));
}

std::string take_text(fuzz_input& in, size_t most) {
  std::string text;
  // When `most` stops the loop, a NUL that follows is still unread, and the next call returns
  // empty text for it.
  while (in.left > 0 && text.size() < most) {
    const uint8_t c = take_byte(in);
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  return text;
}

std::string take_rest(fuzz_input& in) {
  std::string text(reinterpret_cast<const char*>(in.at), in.left);
  in.at += in.left;
  in.left = 0;
  return text;
}

// The program's name counts in args.size(), hence `<=` to allow `most` arguments after it. Two
// NULs in a row give an empty argument. No text reaches the limit `size` before the input ends, so
// no argument is cut in two.
std::vector<std::string> split_arguments(const uint8_t* data, size_t size, size_t most) {
  std::vector<std::string> args = {"loopcut"};
  fuzz_input in = {data, size};
  while (in.left > 0 && args.size() <= most) args.push_back(take_text(in, size));
  return args;
}

// No null pointer ends the list, so its size must be passed along as argc.
std::vector<const char*> argument_pointers(const std::vector<std::string>& strings) {
  std::vector<const char*> pointers;
  for (const std::string& s : strings) pointers.push_back(s.c_str());
  return pointers;
}

void property_failed(const std::string& what) {
  // Control characters (a NUL of a frame's list, a line end of a tag's) as
  // \xNN, so that the whole message shows on one line.
  std::string shown;
  for (const char c : what) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    shown += static_cast<unsigned char>(c) < 0x20 ? std::string(escape) : std::string(1, c);
  }
  std::fprintf(stderr, "property failed: %s\n", shown.c_str());
  std::fflush(stderr);
  std::abort();
}

bool work_in_an_empty_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "loopcut-fuzz-empty";
  if (error) return false;
  std::filesystem::create_directories(folder, error);
  // A folder left by an earlier run will do, but one that holds anything is refused, not emptied.
  if (error || !std::filesystem::is_empty(folder, error) || error) return false;
  std::filesystem::current_path(folder, error);
  return !error;
}

bool well_formed_utf8(std::string_view text) {
  // Each sequence: its first byte's range, and the range of its second
  // byte; any further bytes are 80..BF.
  struct sequence {
    unsigned char first_low, first_high, second_low, second_high;
    size_t length;
  };
  constexpr sequence SEQUENCES[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const sequence* found = nullptr;
    for (const sequence& s : SEQUENCES) {
      // The first-byte ranges do not overlap, so at most one row matches; 80..C1 and F5..FF match
      // none.
      if (byte(0) >= s.first_low && byte(0) <= s.first_high) found = &s;
    }
    if (found == nullptr || i + found->length > text.size()) return false;
    // The narrowed second-byte ranges refuse E0 80 (overlong), ED A0 (a surrogate) and F4 90 (past
    // U+10FFFF).
    if (found->length > 1 && (byte(1) < found->second_low || byte(1) > found->second_high)) return false;
    for (size_t k = 2; k < found->length; ++k) {
      if (byte(k) < 0x80 || byte(k) > 0xBF) return false;
    }
    i += found->length;
  }
  return true;
}

bool holds_fffe_or_ffff(std::string_view text) {
  // In well-formed text EF only begins a sequence, so these bytes cannot match across two
  // characters.
  return text.find("\xEF\xBF\xBE") != std::string_view::npos || text.find("\xEF\xBF\xBF") != std::string_view::npos;
}
