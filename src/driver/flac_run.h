// The FLAC output: the selected tracks encoded several at once, since
// encoding, unlike copying, is work for the processor.
#pragma once

#include <span>

#include "driver/command_line.h"
#include "driver/options.h"

// Writes the tracks as FLAC files with line.jobs encoders at once (or one per
// core), each reading the archive through a stream of its own. Prints each
// track's "Create" line, in track order, as its encoding starts, and puts
// the files in place in track order: after a failure, reported for the first
// failed track alone, the files of the tracks before it are in place, its
// own old file is unchanged and no later track's file is touched. True when
// every file is in place.
bool write_flac_tracks(const command_line& line, track_range tracks, std::span<const double> gains);
