// The file operations whose names or semantics differ between platforms.
// Names are UTF-8; each platform hands them to its file system in its own
// form. Every operation that can fail reports it with errno set.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens an existing file for binary reading; nullptr on failure.
FILE* open_for_reading(const char* path);

// The length of a file opened for reading, or -1 on failure (a directory
// fails with EISDIR).
int64_t stream_length(FILE* stream);

// Creates `path` for binary writing; fails if anything, a symbolic link
// included, already stands under that name. nullptr on failure.
FILE* create_new_file(const char* path);

// Renames `from` over `to` in one step, replacing a file or symbolic link of
// that name (never what a link points to). False on failure.
bool replace_file(const char* from, const char* to);

// Removes `path`; false on failure.
bool remove_file(const char* path);

// This process's id, to make temporary names unique to a run.
int process_id();

// The temporary file being written is removed when the run is interrupted
// (SIGINT or SIGTERM; Ctrl+C or Ctrl+Break on Windows), and the process then
// ends as the interruption would have ended it. From now until
// disarm_interrupt_cleanup, an interruption first removes `path`; the name is
// copied, and the handlers are installed on first use.
void arm_interrupt_cleanup(const char* path);

// Stops removing the armed name on an interruption.
void disarm_interrupt_cleanup();
