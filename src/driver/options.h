// The letter options of the command line: reading them into a run's
// settings (their checks are the core's, validate_options).
#pragma once

#include <cstdint>

#include "core/loopcut_core.h"

// Reads text by the rules of atol (leading white space, one sign, decimal
// digits up to the first non-digit), wrapping modulo 2^32 instead of
// overflowing. Text without digits reads as 0.
// Sets *end, unless `end` is null, to where the reading stopped.
int32_t read_number(const char* text, const char** end = nullptr);

// Whether parse_options reads `arg` as the repeat count: anything that is
// not a fade, a curve or a track.
bool is_repeat_count(const char* arg);

// Starts from the defaults and applies argv[1] .. argv[argc - 1] in order,
// each told by its first character: f/F fade, P/p pattern, T/t track (TN, or
// TA-B for tracks A to B), anything else the repeat count. Later arguments
// win. Cannot fail, prints nothing.
loopcut::run_options parse_options(int argc, const char* const* argv);
