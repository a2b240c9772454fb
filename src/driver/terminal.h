// The terminal's two outputs, which the run shares with whoever watches it:
// the lines the tool prints (on standard output, or standard error where
// standard output carries a file), and the progress line on standard error,
// drawn only where that is a terminal. Each line printed takes the progress
// line off the terminal and puts it back after itself.
#pragma once

#include <cstdint>

// From now on, every line goes to standard error, as when standard output
// carries a file (--stdout).
void console_to_standard_error();

// printf to standard output, then flush, so progress shows as it happens even
// through a pipe. Prints nothing more once a write to standard output has
// failed; nothing else depends on the console.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_line(const char* format, ...);

// A failure's message (one of exit status 1 or 2), printed as print_line
// prints it; where standard output is no terminal and standard error is one
// (`loopcut -q > log`), on standard error too, so that whoever watches sees
// why the run stopped. Standard error gets it even when standard output has
// failed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_failure(const char* format, ...);

// Whether standard input, output or error is a terminal (on Windows, a
// console).
bool input_is_terminal();
bool output_is_terminal();
bool error_is_terminal();

// For output that is the whole result (the listing, the usage text, the
// version): true when every write to standard output arrived and closing it
// succeeded. Otherwise prints "cannot write WHAT: REASON" on standard error
// and returns false. Standard output is closed afterwards either way, so
// nothing may print to it later.
bool output_arrived(const char* what);

// The progress line: redrawn in place as the run goes on, and left as a
// closing line at the end. Standard output, which scripts read, never sees
// it.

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
