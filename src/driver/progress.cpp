/*
 * Keeps one status line on standard error, drawn over itself, and only when that is a terminal.
 * progress_begin sets the totals and turns the line on; while it is off, the other calls except
 * progress_show return at once. Counts go into atomics without a lock, and the mutex keeps the
 * drawing to one thread at a time. progress_hide and progress_show bracket other output: the first
 * returns with the mutex held, the second releases it.
 */
#include "driver/progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);
constexpr int LINE_CHARS = 60;  // padded to this, so a shorter line covers a longer one

// One line for the process, as there is one terminal: what the run tells it,
// and when it was last drawn.
struct progress_line {
  std::mutex mutex;  // drawing
  std::atomic<bool> shown{false};
  int32_t tracks = 0;
  int64_t total = 0;
  clock_type::time_point began;
  std::atomic<int64_t> done{0};
  std::atomic<int32_t> files{0};
  std::atomic<int64_t> file_bytes{0};
  std::atomic<int64_t> last_draw{0};  // nanoseconds since `began`
};
progress_line line;

bool error_is_terminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

double seconds_since_begin() {
  return std::chrono::duration<double>(clock_type::now() - line.began).count();
}

// With the mutex held.
void draw() {
  const double seconds = seconds_since_begin();
  const int64_t done = line.done.load();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const int percent = line.total > 0 ? static_cast<int>(done * 100 / line.total) : 100;
  char left[32] = "";
  if (rate > 0 && done < line.total) {
    // Time left at the average rate so far, rounded to the second: 30 MB of 120 MB done in 10 s is
    // 3 MB/s, so the other 90 MB take 30 s, shown as 0:30.
    const auto remaining = static_cast<int64_t>(static_cast<double>(line.total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "   %lld:%02lld left", static_cast<long long>(remaining / 60),
                  static_cast<long long>(remaining % 60));
  }
  std::fprintf(stderr, "\r%-*.*s", LINE_CHARS, LINE_CHARS, "");
  std::fprintf(stderr, "\r%d/%d tracks   %3d %%   %.1f MB/s%s", line.files.load(), line.tracks, percent, rate / 1e6,
               left);
  std::fflush(stderr);
}

void erase() {
  std::fprintf(stderr, "\r%-*.*s\r", LINE_CHARS, LINE_CHARS, "");
  std::fflush(stderr);
}

}  // namespace

void progress_begin(int32_t tracks, int64_t bytes, bool quiet) {
  if (quiet || !error_is_terminal()) return;
  const std::lock_guard<std::mutex> lock(line.mutex);
  line.tracks = tracks;
  line.total = bytes;
  line.began = clock_type::now();
  // Set after the totals and the start time: other functions test it without the mutex and then
  // use those values.
  line.shown = true;
  draw();
}

void progress_add(int64_t bytes) {
  if (!line.shown) return;
  line.done += bytes;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - line.began).count();
  int64_t last = line.last_draw.load();
  if (now - last < std::chrono::nanoseconds(REDRAW_EVERY).count()) return;
  if (!line.last_draw.compare_exchange_strong(last, now)) return;  // another thread draws it
  // Skips this draw rather than wait for a busy mutex. The flag is tested again under the lock,
  // since progress_end may have cleared it meanwhile.
  const std::unique_lock<std::mutex> lock(line.mutex, std::try_to_lock);
  if (lock.owns_lock() && line.shown) draw();
}

void progress_file_done(int64_t file_bytes) {
  if (!line.shown) return;
  ++line.files;
  line.file_bytes += file_bytes;
  const std::lock_guard<std::mutex> lock(line.mutex);
  draw();
}

void progress_end() {
  if (!line.shown) return;
  const std::lock_guard<std::mutex> lock(line.mutex);
  erase();
  const int32_t files = line.files.load();
  std::fprintf(stderr, "%d %s written, %.1f MB in %.1f s\n", files, files == 1 ? "file" : "files",
               static_cast<double>(line.file_bytes.load()) / 1e6, seconds_since_begin());
  std::fflush(stderr);
  line.shown = false;
}

// True means the mutex is held: the same thread must then call progress_show, with no
// progress_file_done or progress_end in between, as they would lock it again. After false,
// progress_show must not be called.
bool progress_hide() {
  if (!line.shown) return false;
  line.mutex.lock();
  erase();
  return true;
}

void progress_show() {
  draw();
  line.mutex.unlock();
}
