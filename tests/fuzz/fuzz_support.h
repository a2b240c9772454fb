// What the fuzz targets share: the fuzzer's bytes read as a target's
// choices, an argument vector made from them, the failure of a property,
// and a judge of UTF-8 apart from the tool's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every target is this function: libFuzzer calls it with each input, and
// the replay driver (replay_main.cpp) with each file of a corpus.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The input, read from the front: a byte or a number for each choice, then
// text; reading past the end gives zeros and empty text, so that every
// input is a valid one.
struct fuzz_input {
  const uint8_t* at;
  size_t left;
};

uint8_t take_byte(fuzz_input& in);
// A little-endian number of `bytes` bytes (1 to 8), as many as are left.
uint64_t take_number(fuzz_input& in, int bytes);
// A value in [least, most]: small ranges from one byte, larger from four.
int32_t take_in(fuzz_input& in, int32_t least, int32_t most);
// Text up to the next NUL (dropped) or the end, at most `most` bytes.
std::string take_text(fuzz_input& in, size_t most);
// Everything left.
std::string take_rest(fuzz_input& in);

// The input as an argument vector: the arguments split on NUL, after the
// program's name, at most `most` of them.
std::vector<std::string> split_arguments(const uint8_t* data, size_t size, size_t most);
// The strings' C pointers, for argv (which `strings` must outlive).
std::vector<const char*> argument_pointers(const std::vector<std::string>& strings);

// A property that does not hold: says what, then aborts, which libFuzzer
// and the replay driver take as a crash of this input.
[[noreturn]] void property_failed(const std::string& what);
inline void expect(bool holds, const std::string& what) {
  if (!holds) property_failed(what);
}

// Makes an empty folder of the targets' own the current one, so that a
// relative name that a target reads names nothing; false where it cannot.
bool work_in_an_empty_folder();

// Whether `text` is well-formed UTF-8 (the Unicode standard's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing
// past U+10FFFF), read byte range by byte range.
bool well_formed_utf8(std::string_view text);

// Whether `text` holds the noncharacter U+FFFE or U+FFFF.
bool holds_fffe_or_ffff(std::string_view text);
