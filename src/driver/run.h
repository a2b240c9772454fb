// The run itself, once the command line has passed its checks.
#pragma once

#include "driver/command_line.h"

// Prints the summary line, opens the archive, checks it and the room, makes
// the output folder if it is missing, and writes each selected track there:
// a "Create" line, in track order, as each file's encoding starts; the files
// put in place in track order. Tracks go to worker threads where the format
// is worth it. Returns EXIT_DONE when every track was written, else
// EXIT_RUN_FAILED after one message: the archive missing, unreadable or too
// short, not enough room, or the first track that could not be written (the
// tracks before it stay complete, its old file stays, and no later track's
// file is touched).
int run_tracks(const command_line& line);
