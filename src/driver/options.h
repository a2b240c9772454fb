// The command line: reading it into a run's settings, and checking them.
#pragma once

#include <cstdint>
#include <string>

#include "shared/types.h"

// Reads text by the rules of atol (leading white space, one sign, decimal
// digits up to the first non-digit), wrapping modulo 2^32 instead of
// overflowing. Text without digits reads as 0.
// Sets *end, unless `end` is null, to where the reading stopped.
int32_t read_number(const char* text, const char** end = nullptr);

// Starts from the defaults and applies argv[1] .. argv[argc - 1] in order,
// each told by its first character: f/F fade, P/p pattern, T/t track (TN, or
// TA-B for tracks A to B), anything else the repeat count. Later arguments
// win. Cannot fail, prints nothing.
run_options parse_options(int argc, const char* const* argv);

// Runs the four range checks in the order repeat, fade, pattern, track: the
// message of the first that fails, or "" when all pass.
std::string validate_options(const run_options& options);

// The 0-based indices [first, end) of the tracks a run selects.
struct track_range {
  int32_t first;
  int32_t end;
};

// The tracks that checked options select: all of them without a track option.
track_range selected_tracks(const run_options& options);
