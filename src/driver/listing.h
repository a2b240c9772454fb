// What the tool tells of a run before it runs: the summary line, and for
// --list what it would write, without writing it.
#pragma once

#include "driver/command_line.h"

// Prints the summary line: the first and last track, the repeat count (or
// the length asked for, and the warning where no pass count reaches it), the
// fade (negative for a tail) and its curve.
void print_summary_line(const command_line& line);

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
