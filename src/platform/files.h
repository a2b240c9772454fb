// The file and process operations whose names or semantics differ between
// platforms. Names are UTF-8; each platform hands them to its file system in
// its own form. Every operation that can fail reports it with errno set, or
// returns the error.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "shared/types.h"

// errno after a failed call, or EIO where the call set none, so that every
// failure has a reason to print.
inline int errno_or_eio() { return errno != 0 ? errno : EIO; }

// A file open for positioned reads: a descriptor on POSIX, a HANDLE on
// Windows. Reads at an offset leave no position behind, so several threads
// can read one file at once.
struct input_file {
  intptr_t handle;
};

// Opens an existing regular file for reading without blocking, whatever it
// is (a FIFO would otherwise wait for a writer). Returns 0, or an errno
// (EISDIR for a directory), or NOT_A_REGULAR_FILE.
int open_input_file(const char* path, input_file* file);

// The length of the file, or -1 with errno set.
int64_t input_file_length(input_file file);

// Reads exactly `n` bytes at `offset`: 0 when they were all read,
// ENDED_EARLY when the file ended first, else an errno.
int read_at(input_file file, int64_t offset, unsigned char* buffer, int32_t n);

void close_input_file(input_file file);

// A file open for positioned writes: a descriptor on POSIX, a HANDLE on
// Windows. Writes at an offset need no position, so the encoder's writes and
// the system's copies can go to one file in any order.
struct output_file {
  intptr_t handle;
};

// Writes all `n` bytes at `offset`: 0, or the errno of the failure (EFBIG
// past the file-size limit, ENOSPC on a full disk).
int write_at(output_file file, int64_t offset, const unsigned char* bytes, size_t n);

// Closes the file: 0, or the errno of a failure that the close reports.
int close_output_file(output_file file);

// How far copy_to_file got: `bytes` copied, from the first on, and whether
// the system refused to copy between these two files at all (a file system
// that cannot, no such call), so that asking again is no use.
struct file_copy {
  int32_t bytes;
  bool refused;
};

// Copies the `n` bytes of `in` at `offset` to `out` at `out_offset`, inside
// the system, without passing them through the process (on Linux, spliced
// through a pipe, which works between any two file systems). Copies fewer
// bytes, or none, wherever the system stops for any reason (an error, the end
// of `in`): the caller moves the rest by read and write, whose failure then
// names the side that failed. Windows refuses every copy.
file_copy copy_to_file(input_file in, int64_t offset, output_file out, int64_t out_offset, int32_t n);

// Writes all `n` bytes to standard output, as they are (no line ends
// changed on Windows): 0, or the errno of the failure (EPIPE where the
// reader went away).
int write_standard_output(const unsigned char* bytes, size_t n);

// Whether the name `path` itself, not what a link there points to, is the
// file `file` (device and inode, or volume and file id); false when there is
// nothing at `path`.
bool is_same_file(input_file file, const char* path);

// Whether standard output is the file `file` itself (as `1<>FILE` or
// `>>FILE` makes it), by the same identity; false for a terminal, a pipe or
// any other file.
bool is_standard_output(input_file file);

// The folder the run's files go into, open for the run, so that its files
// are created, renamed and removed in it wherever it is moved meanwhile: on
// POSIX a descriptor, every name relative to it (openat, renameat,
// unlinkat). Windows has no such calls in its API; there the handle is held
// without sharing for deletion, which keeps the folder from being moved or
// renamed while the run goes on, and the names are joined to its path.
struct output_folder {
  intptr_t handle;
  char path[4096];  // as given, with a separator at its end where it is not empty (Windows)
};

// Opens the folder `path` ("" for the current one): 0, or the errno.
int open_output_folder(const char* path, output_folder* folder);
void close_output_folder(const output_folder& folder);

// Creates `name` in `folder` for writing; fails if anything, a symbolic link
// included, already stands under that name (EEXIST). 0, or the errno.
int create_new_file(const output_folder& folder, const char* name, output_file* file);

// Gives `file` the permission bits of the regular file `name` in `folder`
// that it is to replace, if there is one, so that a replaced file keeps them.
// True when there is nothing to copy.
bool keep_permissions(output_file file, const output_folder& folder, const char* name);

// Renames `from` over `to` in `folder` in one step, replacing a file or
// symbolic link of that name (never what a link points to). False on failure.
bool replace_file(const output_folder& folder, const char* from, const char* to);

// Removes `name` from `folder`; false on failure.
bool remove_file(const output_folder& folder, const char* name);

// 32 random bits from the system, to make temporary names unique to a run
// even where two runs share a process id (in containers of their own).
uint32_t random_bits();

// Room on the file system of a folder: the bytes an unprivileged writer may
// still use, and the unit files take room in.
struct disk_space {
  int64_t free_bytes;
  int64_t block_bytes;
};

// The room on the file system that holds the folder `dir`; false when it
// cannot be found out.
bool query_disk_space(const char* dir, disk_space* space);

// The room that comes back when the file at `path` is replaced: its blocks,
// if it is a regular file with no other names; otherwise 0.
int64_t room_freed_by_replacing(const char* path);

// The memory the process may still take, in bytes: the least of what its
// address-space limit leaves (ulimit -v), what its cgroups leave
// (cgroup_memory_room in memory_room.h) and the system's available memory;
// -1 where none of them can be found out.
int64_t memory_room();

// Whether `path` names a folder.
bool is_directory(const char* path);

// Makes a write that passes the file-size limit, or that goes into a pipe
// nobody reads, fail with an error (EFBIG, EPIPE) instead of killing the
// process, so that the run can report it and clean up.
void report_write_signals_as_errors();

// The temporary files being written are removed when the run is interrupted
// (SIGINT, SIGTERM, SIGHUP or SIGQUIT; Ctrl+C or Ctrl+Break on Windows), and
// the process then ends as the interruption would have ended it. There is a
// slot for each file a run makes, since they may all be on their way at
// once: two for each track where the tracks are split, and the playlist.
// From now until disarm_interrupt_cleanup(slot), an interruption first
// removes `name` from `folder` (which stays open until then), wherever the
// folder has gone. The name is copied, and the handlers are installed on
// first use.
constexpr int CLEANUP_SLOTS = 2 * loopcut::TRACK_COUNT + 1;
void arm_interrupt_cleanup(int slot, const output_folder& folder, const char* name);

// Stops removing the name armed in `slot` on an interruption.
void disarm_interrupt_cleanup(int slot);

// Removes every armed temporary file at once: for an end that leaves no time
// to unwind, such as memory running out.
void remove_armed_files();
