// --list: what a run would write, without writing it.
#pragma once

#include "driver/command_line.h"

// Prints one line per selected track (number, intro and loop length, the
// file's playing time and size for the run's options, its name), then the
// totals. Reads no archive and writes nothing; returns the exit status: 0,
// or 1 when the cover cannot be had, since the sizes count it.
int list_tracks(const command_line& line);

// Where --length asks more than some selected tracks last with the most
// passes, one line naming them and the longest of their lengths:
// "warning: tracks 8-9 and 12 last at most 5:16.520 with 10 passes, the
// most: shorter than --length=10:00". Nothing otherwise. Printed as the
// run's other lines are; on standard error where standard output carries a
// listing for programs. For checked options.
void warn_of_short_length(const command_line& line);
