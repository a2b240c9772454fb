// --list: what a run would write, without writing it.
#pragma once

#include "driver/command_line.h"

// Prints one line per selected track (number, intro and loop length, the
// file's playing time and size for the run's options, its name), then the
// totals. Reads no archive and writes nothing; returns the exit status: 0,
// or 1 when the cover cannot be had, since the sizes count it.
int list_tracks(const command_line& line);
