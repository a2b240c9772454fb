// The run itself, once the options have passed their checks.
#pragma once

#include "driver/options.h"

// Prints the summary line, opens the archive and writes each selected track,
// in ascending order. Returns the exit status: 0 when every track was written
// or the archive is missing, 1 when the archive is too short or a track could
// not be written (after a one-line message; earlier tracks stay complete).
int run_tracks(const run_options& options);
