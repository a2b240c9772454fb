#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/files.h"

int open_input_file(const char* path, input_file* file) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat status;
  int error = 0;
  if (fstat(fd, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(status.st_mode)) {
    error = loopcut::NOT_A_REGULAR_FILE;
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  file->handle = fd;
  return 0;
}

int64_t input_file_length(input_file file) {
  struct stat status;
  if (fstat(static_cast<int>(file.handle), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

namespace {

// Has `step(done)` move the bytes after the first `done` of `n` until all
// are moved: 0, `at_end` where a step moves none, or the errno of a failure.
// A step that a signal interrupts is tried again.
template <typename step_type>
int move_all(size_t n, int at_end, step_type step) {
  size_t done = 0;
  while (done < n) {
    const ssize_t moved = step(done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (moved == 0) return at_end;
    done += static_cast<size_t>(moved);
  }
  return 0;
}

}  // namespace

int read_at(input_file file, int64_t offset, unsigned char* buffer, int32_t n) {
  const auto wanted = static_cast<size_t>(n);
  return move_all(wanted, loopcut::ENDED_EARLY, [&](size_t done) {
    return pread(static_cast<int>(file.handle), buffer + done, wanted - done,
                 static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

void close_input_file(input_file file) { close(static_cast<int>(file.handle)); }

int write_at(output_file file, int64_t offset, const unsigned char* bytes, size_t n) {
  return move_all(n, EIO, [&](size_t done) {
    return pwrite(static_cast<int>(file.handle), bytes + done, n - done,
                  static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

int write_standard_output(const unsigned char* bytes, size_t n) {
  return move_all(n, EIO, [&](size_t done) { return write(STDOUT_FILENO, bytes + done, n - done); });
}

int close_output_file(output_file file) { return close(static_cast<int>(file.handle)) == 0 ? 0 : errno; }

#ifdef __linux__
namespace {

// What the system says when it cannot move bytes between these two files
// inside itself at all; any other error is the caller's to find by reading
// and writing, which then names the side that failed.
bool is_refusal(int error) { return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// The pipe that a copy's pages pass through, by reference, on their way from
// the archive's cache into the file's. Measured here against pread and write
// of the same ranges: through 512 KiB, 0.72 to 0.80 of their time on ext4,
// 0.88 on tmpfs, 0.87 from one file system to another; copy_file_range, whose
// pipe inside the kernel holds 64 KiB, 1.08 to 1.11 on ext4, 0.90 on tmpfs,
// and it refuses between two file systems.
constexpr int COPY_PIPE_BYTES = 512 * 1024;

// Moves what the pipe holds, `n` bytes, into `out` at `*at`, counting them
// into `*copied`; 0, or the errno that stopped it (EIO for no progress).
int drain_pipe(int pipe_out, int out, loff_t* at, ssize_t n, int32_t* copied) {
  while (n > 0) {
    const ssize_t put = splice(pipe_out, nullptr, out, at, static_cast<size_t>(n), SPLICE_F_MOVE);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : EIO;
    n -= put;
    *copied += static_cast<int32_t>(put);
  }
  return 0;
}

}  // namespace
#endif

file_copy copy_to_file(input_file in, int64_t offset, output_file out, int64_t out_offset, int32_t n) {
#ifdef __linux__
  const int out_fd = static_cast<int>(out.handle);
  auto to = static_cast<loff_t>(out_offset);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {0, false};
  // Where the pipe cannot grow (a user's pipes are limited), it still carries
  // the copy, in smaller steps: its failure is no error.
  (void)fcntl(ends[1], F_SETPIPE_SZ, COPY_PIPE_BYTES);
  auto from = static_cast<loff_t>(offset);
  file_copy copied = {0, false};
  while (copied.bytes < n) {
    const auto want = static_cast<size_t>(std::min(n - copied.bytes, COPY_PIPE_BYTES));
    const ssize_t got = splice(static_cast<int>(in.handle), &from, ends[1], nullptr, want, SPLICE_F_MOVE);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // the end of the archive, or an error
      copied.refused = got < 0 && is_refusal(errno);
      break;
    }
    // What the pipe still holds when the file takes no more is dropped with it.
    const int error = drain_pipe(ends[0], out_fd, &to, got, &copied.bytes);
    if (error != 0) {
      copied.refused = is_refusal(error);
      break;
    }
  }
  close(ends[0]);
  close(ends[1]);
  return copied;
#else
  (void)in, (void)offset, (void)out, (void)out_offset, (void)n;
  return {0, true};
#endif
}

namespace {

// Whether `other`, found by stat, is the open file `file`.
bool is_file(input_file file, const struct stat& other) {
  struct stat open_status;
  return fstat(static_cast<int>(file.handle), &open_status) == 0 && open_status.st_dev == other.st_dev &&
         open_status.st_ino == other.st_ino;
}

}  // namespace

bool is_same_file(input_file file, const char* path) {
  struct stat path_status;
  return lstat(path, &path_status) == 0 && is_file(file, path_status);
}

bool is_standard_output(input_file file) {
  struct stat out_status;
  return fstat(STDOUT_FILENO, &out_status) == 0 && is_file(file, out_status);
}

int open_output_folder(const char* path, output_folder* folder) {
  const int fd = open(*path != '\0' ? path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  folder->handle = fd;
  std::snprintf(folder->path, sizeof folder->path, "%s", path);
  return 0;
}

void close_output_folder(const output_folder& folder) { close(static_cast<int>(folder.handle)); }

int create_new_file(const output_folder& folder, const char* name, output_file* file) {
  const int fd =
      openat(static_cast<int>(folder.handle), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  file->handle = fd;
  return 0;
}

bool keep_permissions(output_file file, const output_folder& folder, const char* name) {
  struct stat status;
  if (fstatat(static_cast<int>(folder.handle), name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
    return true;
  }
  // The permission bits only, as cp and install carry them: a set-user-ID,
  // set-group-ID or sticky bit is not the new file's.
  return fchmod(static_cast<int>(file.handle), status.st_mode & 0777) == 0;
}

bool replace_file(const output_folder& folder, const char* from, const char* to) {
  const int fd = static_cast<int>(folder.handle);
  return renameat(fd, from, fd, to) == 0;
}

bool remove_file(const output_folder& folder, const char* name) {
  return unlinkat(static_cast<int>(folder.handle), name, 0) == 0;
}

uint32_t random_bits() {
  uint32_t bits = 0;
  if (getentropy(&bits, sizeof bits) == 0) return bits;
  // No entropy to be had: the time and the process still tell most runs
  // apart, and a name that is taken is never reused, only skipped.
  static std::atomic<uint32_t> counter{0};
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16) ^ (counter++ * 0x9E3779B9u);
}

bool query_disk_space(const char* dir, disk_space* space) {
  struct statvfs status;
  if (statvfs(dir, &status) != 0) return false;
  space->free_bytes = static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
  space->block_bytes = static_cast<int64_t>(status.f_frsize);
  return true;
}

int64_t room_freed_by_replacing(const char* path) {
  struct stat status;
  if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return 0;
  return static_cast<int64_t>(status.st_blocks) * 512;
}

bool is_directory(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

void report_write_signals_as_errors() {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

namespace {

// What a shell or a terminal sends to end a program.
constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Prepared before the file exists, so the handler only has to unlink it.
// A slot is armed only once its name is complete, and its name is changed
// only while it is disarmed; the handler reads nothing else.
// unlinkat is async-signal-safe, and the folder's descriptor stays open
// while any name in it is armed.
struct cleanup_slot {
  int folder;
  char name[4096];
  volatile sig_atomic_t armed;
};
cleanup_slot slots[CLEANUP_SLOTS];
std::atomic<bool> installed{false};

void unlink_armed() {
  for (cleanup_slot& slot : slots) {
    if (slot.armed) unlinkat(slot.folder, slot.name, 0);
  }
}

void on_signal(int signal_number) {
  unlink_armed();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Blocked while its handler runs: let it through now, at its default.
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
  // Still here: the process is the first of a PID namespace (a container's),
  // which signals at their default do not end. End as a shell reports it.
  _exit(128 + signal_number);
}

void install_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : INTERRUPTIONS) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : INTERRUPTIONS) {
    // A signal the parent set to be ignored stays ignored.
    struct sigaction previous = {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

void arm_interrupt_cleanup(int slot, const output_folder& folder, const char* name) {
  cleanup_slot& armed = slots[slot];
  armed.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t length = std::strlen(name);
  if (length >= sizeof armed.name) return;
  armed.folder = static_cast<int>(folder.handle);
  std::memcpy(armed.name, name, length + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed.armed = 1;
  if (!installed.exchange(true)) install_handlers();
}

void disarm_interrupt_cleanup(int slot) { slots[slot].armed = 0; }

void remove_armed_files() { unlink_armed(); }
