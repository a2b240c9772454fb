/*
 * Does the driver's file work with POSIX calls. Between arming and disarming, a static path and
 * flag let the signal handler unlink the unfinished file before the process dies of that signal.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/platform_files.h"

FILE* open_for_reading(const char* path) { return std::fopen(path, "rb"); }

// A directory can be opened for reading here, so its mode is checked first. The stream is left at
// its end: seek back before reading.
int64_t stream_length(FILE* stream) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) return -1;
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(stream));
}

FILE* create_new_file(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    // close and unlink may overwrite errno, so fdopen's reason is kept.
    const int error = errno;
    close(fd);
    unlink(path);
    errno = error;
  }
  return stream;
}

// Having nothing to keep counts as success: no file there, or a link, which lstat does not follow.
bool keep_permissions(FILE* stream, const char* path) {
  struct stat status;
  if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode)) return true;
  return fchmod(fileno(stream), status.st_mode & 07777) == 0;
}

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool remove_file(const char* path) { return unlink(path) == 0; }

int process_id() { return static_cast<int>(getpid()); }

bool query_disk_space(const char* dir, disk_space* space) {
  struct statvfs status;
  if (statvfs(dir, &status) != 0) return false;
  space->free_bytes = static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
  space->block_bytes = static_cast<int64_t>(status.f_frsize);
  return true;
}

int64_t room_freed_by_replacing(const char* path) {
  struct stat status;
  // With a second hard link the blocks stay in use, so replacing this name frees nothing.
  if (lstat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return 0;
  return static_cast<int64_t>(status.st_blocks) * 512;
}

// Once ignored, these make the write fail with EFBIG or EPIPE instead of killing the process.
void report_write_signals_as_errors() {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

namespace {

// What a shell or a terminal sends to end a program.
constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Prepared before the file exists, so the handler only has to unlink it.
char armed_path[4096];
volatile sig_atomic_t armed = 0;
bool installed = false;

void on_signal(int signal_number) {
  if (armed) unlink(armed_path);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Blocked while its handler runs, the signal is delivered on return and meets the default action
  // restored above.
  raise(signal_number);
}

}  // namespace

void arm_interrupt_cleanup(const char* path) {
  // Cleared first, so that a signal during the copy cannot unlink a half-written name.
  armed = 0;
  const size_t length = std::strlen(path);
  // A path of 4095 bytes still fits with its terminator; a longer one stays unarmed.
  if (length >= sizeof armed_path) return;
  std::memcpy(armed_path, path, length + 1);
  armed = 1;
  if (!installed) {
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
    installed = true;
  }
}

void disarm_interrupt_cleanup() { armed = 0; }
