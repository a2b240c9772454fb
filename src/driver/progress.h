// The progress line: on standard error, only where it is a terminal, redrawn
// in place as the run goes on, and left as a closing line at the end.
// Standard output, which scripts read, never sees it.
#pragma once

#include <cstdint>

// Shows the line for a run of `tracks` files and `bytes` bytes of audio,
// unless `quiet` or standard error is no terminal.
void progress_begin(int32_t tracks, int64_t bytes, bool quiet);

// `bytes` more of the audio are done; from any thread. Redraws the line at
// most a few times a second.
void progress_add(int64_t bytes);

// A file is in place, holding `file_bytes`.
void progress_file_done(int64_t file_bytes);

// Turns the line into the closing one: files written, megabytes, seconds.
void progress_end();

// For the console's other output: takes the line off the terminal before a
// line is printed there (true when there was one to take off; nothing else
// draws it then), and puts it back afterwards.
bool progress_hide();
void progress_show();
