// The settings of one run, read from the command line.
#pragma once

#include <cstdint>

struct run_options {
  int32_t repeat;        // loop passes per file, 1 to 10
  int32_t fade;          // seconds; > 0 fades the last pass, < 0 adds a faded tail
  int32_t fade_pattern;  // fade curve, 0 to 3
  int32_t first_track;   // 1-based; 0 when no track option was given
  int32_t last_track;    // 1-based, inclusive
};

// Reads text by the rules of atol (leading white space, one sign, decimal
// digits up to the first non-digit), wrapping modulo 2^32 instead of
// overflowing. Text without digits reads as 0.
int32_t read_number(const char* text);

// Starts from the defaults and applies argv[1] .. argv[argc - 1] in order,
// each told by its first character: f/F fade, P/p pattern, T/t track, anything
// else the repeat count. Later arguments win. Cannot fail, prints nothing.
run_options parse_options(int argc, const char* const* argv);

// Runs the four range checks in the order repeat, fade, pattern, track; at the
// first that fails, prints its message on standard output and returns false.
bool validate_options(const run_options& options);
