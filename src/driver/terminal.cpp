#include "driver/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/loopcut_core.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);
constexpr int FALLBACK_COLUMNS = 80;  // a terminal that gives no width
constexpr const char* GAP = "   ";

// The parts of the line, and the forms it takes, widest first: each drops
// the least important part that the one before it holds, so a narrow
// terminal keeps the tracks and the percentage longest.
enum line_part : unsigned {
  PART_TRACKS = 1,   // "12/31 tracks"
  PART_COUNT = 2,    // "12/31"
  PART_PERCENT = 4,  // " 45 %"
  PART_RATE = 8,     // "123.4 MB/s"
  PART_LEFT = 16,    // "1:23 left"
};
constexpr unsigned LINE_FORMS[] = {
    PART_TRACKS | PART_PERCENT | PART_RATE | PART_LEFT,
    PART_TRACKS | PART_PERCENT | PART_LEFT,
    PART_TRACKS | PART_PERCENT,
    PART_COUNT | PART_PERCENT,
    PART_PERCENT,
};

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
  int columns = FALLBACK_COLUMNS;     // the terminal's width at the last draw
  int drawn = 0;                      // characters of the line on the terminal now
  std::atomic<bool> resized{true};    // the width is to be read again before the next draw
};
progress_line line;

// The erase writes blanks over the line; where a character in a line's last
// column moves the cursor to the next line at once (Windows' console), it
// stops short of that column. A terminal defers that move until the next
// character, so there the last column is erased too.
#ifdef _WIN32
constexpr int ERASE_SHORT_OF_EDGE = 1;
#else
constexpr int ERASE_SHORT_OF_EDGE = 0;
#endif

// The width of the terminal that standard error shows on.
int terminal_columns() {
#ifdef _WIN32
  // The visible window, which is never wider than the buffer whose edge wraps.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) return FALLBACK_COLUMNS;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return FALLBACK_COLUMNS;
  const int columns = size.ws_col;
#endif
  return columns > 0 ? columns : FALLBACK_COLUMNS;
}

#ifndef _WIN32
// A resized terminal sends SIGWINCH: the next draw reads its width again,
// and comes at once. Restarted system calls leave the run's own reads and
// writes as they were.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
struct sigaction previous_winch = {};

void on_resize(int) { line.resized.store(true); }

void follow_resizes() {
  struct sigaction action = {};
  action.sa_handler = on_resize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, &previous_winch);
}

void stop_following_resizes() { sigaction(SIGWINCH, &previous_winch, nullptr); }

// With the mutex held.
void read_columns() {
  if (line.resized.exchange(false)) line.columns = terminal_columns();
}
#else
// Windows sends no signal: its width is read at every draw.
void follow_resizes() {}
void stop_following_resizes() {}
void read_columns() { line.columns = terminal_columns(); }
#endif

double seconds_since_begin() {
  return std::chrono::duration<double>(clock_type::now() - line.began).count();
}

// The longest line, and more: its parts are a few dozen characters.
constexpr size_t LINE_BYTES = 160;

// Writes into `text` the line in its widest form that leaves the terminal's
// last column free, so that it never wraps; "" where not even the percentage
// fits. Returns its length. Allocates nothing: a failed allocation's message
// would wait for the drawing's mutex.
int fit_line(int columns, char (&text)[LINE_BYTES]) {
  const double seconds = seconds_since_begin();
  const int64_t done = line.done.load();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const int percent = line.total > 0 ? static_cast<int>(done * 100 / line.total) : 100;
  char count[32];
  std::snprintf(count, sizeof count, "%d/%d", line.files.load(), line.tracks);
  char tracks[48];
  std::snprintf(tracks, sizeof tracks, "%s tracks", count);
  char percentage[16];
  std::snprintf(percentage, sizeof percentage, "%3d %%", percent);
  char speed[32];
  std::snprintf(speed, sizeof speed, "%.1f MB/s", rate / 1e6);
  char left[32] = "";
  if (rate > 0 && done < line.total) {
    const auto remaining = static_cast<int64_t>(static_cast<double>(line.total - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lld:%02lld left", static_cast<long long>(remaining / 60),
                  static_cast<long long>(remaining % 60));
  }
  const std::pair<line_part, const char*> parts[] = {
      {PART_TRACKS, tracks}, {PART_COUNT, count}, {PART_PERCENT, percentage}, {PART_RATE, speed}, {PART_LEFT, left},
  };
  for (const unsigned form : LINE_FORMS) {
    int used = 0;
    text[0] = '\0';
    for (const auto& [part, shown] : parts) {
      if ((form & part) == 0 || *shown == '\0') continue;
      const int added = std::snprintf(text + used, LINE_BYTES - static_cast<size_t>(used), "%s%s",
                                      used > 0 ? GAP : "", shown);
      used = std::min(used + std::max(added, 0), static_cast<int>(LINE_BYTES) - 1);
    }
    if (used < columns) return used;
  }
  text[0] = '\0';
  return 0;
}

// Room for the erase and a line after it.
constexpr size_t ERASE_AND_LINE_BYTES = 2 * LINE_BYTES + 2;

// Puts into `text` the blanks that go over the line on the terminal, as far
// as the terminal is now wide (a resize may have come since the line was
// drawn), with the cursor back at its start; returns their length. With the
// mutex held.
int put_erase(char (&text)[ERASE_AND_LINE_BYTES]) {
  read_columns();
  const int blanks = std::max(std::min(line.drawn, line.columns - ERASE_SHORT_OF_EDGE), 0);
  line.drawn = 0;
  text[0] = '\r';
  if (blanks == 0) return 1;
  std::fill(text + 1, text + 1 + blanks, ' ');
  text[1 + blanks] = '\r';
  return blanks + 2;
}

// Each erase and each draw goes to the terminal in one write, so that nothing
// comes between the blanks and the line they make room for.
void put(const char* text, int length) {
  std::fwrite(text, 1, static_cast<size_t>(length), stderr);
  std::fflush(stderr);
}

// With the mutex held.
void erase() {
  char text[ERASE_AND_LINE_BYTES];
  put(text, put_erase(text));
}

// With the mutex held.
void draw() {
  char text[ERASE_AND_LINE_BYTES];
  const int erased = put_erase(text);
  char drawn[LINE_BYTES];
  line.drawn = fit_line(line.columns, drawn);
  std::copy(drawn, drawn + line.drawn, text + erased);
  put(text, erased + line.drawn);
}

// For the lines: takes the progress line off the terminal before a line is
// printed there (true when there was one to take off; nothing else draws it
// then), and puts it back afterwards.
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

}  // namespace

void progress_begin(int32_t tracks, int64_t bytes, bool quiet) {
  if (quiet || !error_is_terminal()) return;
  const std::lock_guard<std::mutex> lock(line.mutex);
  line.tracks = tracks;
  line.total = bytes;
  line.began = clock_type::now();
  line.resized = true;
  follow_resizes();
  line.shown = true;
  draw();
}

void progress_add(int64_t bytes) {
  if (!line.shown) return;
  line.done += bytes;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - line.began).count();
  int64_t last = line.last_draw.load();
  if (now - last < std::chrono::nanoseconds(REDRAW_EVERY).count() && !line.resized.load()) return;
  if (!line.last_draw.compare_exchange_strong(last, now)) return;  // another thread draws it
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
  stop_following_resizes();
  line.shown = false;
}

// ---- The lines

#ifdef _WIN32
namespace {
bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}
}  // namespace

bool input_is_terminal() { return is_console(STD_INPUT_HANDLE); }
bool output_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
bool error_is_terminal() { return is_console(STD_ERROR_HANDLE); }
#else
bool input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }
#endif

namespace {

// Where the lines go: standard output, unless that carries a file.
FILE* lines = nullptr;

FILE* line_stream() { return lines != nullptr ? lines : stdout; }

// The error of the first write of the lines that failed, 0 while none has.
int output_error = 0;

void note_output_error() {
  if (output_error == 0 && std::ferror(line_stream())) output_error = errno != 0 ? errno : EIO;
}

void print_to_output(const char* format, va_list args) {
  // Once the console has failed (a closed pipe, a full device), the run goes
  // on without it: the files are the job, the console only reports on it.
  FILE* out = line_stream();
  if (std::ferror(out)) return;
  errno = 0;
  std::vfprintf(out, format, args);
  std::fflush(out);
  note_output_error();
}

}  // namespace

void console_to_standard_error() { lines = stderr; }

void print_line(const char* format, ...) {
  const bool hidden = progress_hide();  // the terminal may show both
  va_list args;
  va_start(args, format);
  print_to_output(format, args);
  va_end(args);
  if (hidden) progress_show();
}

void print_failure(const char* format, ...) {
  const bool hidden = progress_hide();
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  print_to_output(format, args);
  // A terminal that shows standard output shows the line already; one that
  // shows only standard error would show nothing of it. Lines that go to
  // standard error already (--stdout) are there once.
  if (line_stream() == stdout && error_is_terminal() && !output_is_terminal()) {
    std::vfprintf(stderr, format, again);
    std::fflush(stderr);
  }
  va_end(again);
  va_end(args);
  if (hidden) progress_show();
}

bool output_arrived(const char* what) {
  errno = 0;
  if (std::fflush(stdout) != 0) note_output_error();
  errno = 0;
  if (std::fclose(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
  if (output_error == 0) return true;
  std::fprintf(stderr, "cannot write %s: %s\n", what, loopcut::error_text(output_error));
  std::fflush(stderr);
  return false;
}
