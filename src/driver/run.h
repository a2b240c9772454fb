// The run itself, once the options have passed their checks.
#pragma once

#include <cstdint>
#include <string>

#include "driver/command_line.h"

// The process's exit statuses.
constexpr int EXIT_DONE = 0;          // every selected track was written
constexpr int EXIT_RUN_FAILED = 1;    // the archive or a file failed; earlier tracks stay complete
constexpr int EXIT_REFUSED = 2;       // the command line was refused; nothing was touched

// Track `index`'s title: the catalogue's name without its ".wav".
std::string track_title(int32_t index);

// The name of track `index`'s file: the catalogue's name, with ".flac" in
// place of ".wav" for FLAC.
std::string output_file_name(int32_t index, output_format format);

// That file's path in the run's output folder.
std::string output_path(const command_line& line, int32_t index);

// The room track `index`'s file takes: a WAV file's exact size, and for FLAC
// the most it can take.
int64_t planned_file_size(const command_line& line, int32_t index);

// Prints the summary line, opens the archive, makes the output folder if it is
// missing and writes each selected track there, in ascending order. Returns
// EXIT_DONE when every track was written, else EXIT_RUN_FAILED after a
// one-line message: the archive missing, unreadable or too short, not enough
// room for the files, or a track that could not be written (earlier tracks
// stay complete; the failed track's old file stays).
int run_tracks(const command_line& line);
