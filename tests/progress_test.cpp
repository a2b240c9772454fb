// The progress line, through the real binary: on a terminal (a pseudo-
// terminal that `script` makes, or one of the test's own with a width),
// against a pipe, and turned off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "required_programs.h"

namespace {

// What a terminal shows of a run in `dir`: standard output and standard
// error both on the pseudo-terminal of `script`.
std::string on_a_terminal(const scratch_dir& dir, const std::string& args) {
  return command_output("cd '" + dir.path.string() + "' && script -qec '" LOOPCUT_BINARY " " + args +
                        "' /dev/null");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string without_newline(const std::string& line) { return line.substr(0, line.size() - 1); }

TEST(Progress, ALineOnATerminalEndsAsAClosingLine) {
  REQUIRE_PROGRAMS("script");
  if (under_emulator()) GTEST_SKIP() << "script would start the program without its emulator";
  scratch_dir dir;
  link_full_archive(dir);
  const std::string shown = on_a_terminal(dir, "T1-2 1");
  // The line is drawn in place, and blanked out for each line of standard
  // output, which stays whole.
  EXPECT_TRUE(contains(shown, "\r0/2 tracks     0 %")) << shown;
  for (int n = 1; n <= 2; ++n) EXPECT_TRUE(contains(shown, " \r" + without_newline(create_line(n)) + "\r\n")) << shown;
  // 23.5 MB and 14.9 MB of audio, with their headers.
  EXPECT_TRUE(contains(shown, "\r2 files written, 38.4 MB in ")) << shown;
  EXPECT_TRUE(shown.ends_with(" s\r\n")) << shown;

  const std::string one = on_a_terminal(dir, "T2 1");
  EXPECT_TRUE(contains(one, "\r1 file written, 14.9 MB in ")) << one;

  const std::string quiet = on_a_terminal(dir, "T1-2 1 -q");
  EXPECT_EQ(quiet, "track=1-2 , repeat=1 , fade=0 , fade pattern=0\r\n" + without_newline(create_line(1)) + "\r\n" +
                       without_newline(create_line(2)) + "\r\n");
}

TEST(Progress, NeverWhereStandardErrorIsNoTerminal) {
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result = run_loopcut(dir.path, {"T1-2", "1"});
  EXPECT_EQ(result.out, summary_line(1, 2, 1, 0, 0) + create_line(1) + create_line(2));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// A terminal as wide as it is told, as the tests need one: characters go into
// rows of cells (two for a wide one), '\r' goes back to the first column,
// '\n' down a row. As in xterm, a character past the last column first wraps
// to the next row, which the tests count; a narrower terminal cuts its rows.
struct screen {
  int columns;
  std::vector<std::u32string> rows{std::u32string()};
  size_t row = 0;
  int column = 0;
  int wraps = 0;

  void resize(int width) {
    columns = width;
    for (std::u32string& cells : rows) {
      if (static_cast<int>(cells.size()) > width) cells.resize(static_cast<size_t>(width));
    }
    column = std::min(column, width);
  }

  void down() {
    if (++row == rows.size()) rows.emplace_back();
    column = 0;
  }

  void put(char32_t c, int width) {
    if (column + width > columns) {
      ++wraps;
      down();
    }
    std::u32string& cells = rows[row];
    if (static_cast<int>(cells.size()) < column + width) cells.resize(static_cast<size_t>(column + width), U' ');
    cells[static_cast<size_t>(column)] = c;
    if (width == 2) cells[static_cast<size_t>(column) + 1] = 0;  // the wide character's right half
    column += width;
  }

  void feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t k = 1; k < length && i + k < bytes.size(); ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
      i += length;
      if (c == U'\r') {
        column = 0;
      } else if (c == U'\n') {
        down();
      } else {
        put(c, c < 0x1100 ? 1 : 2);  // the track names' other characters are all wide ones
      }
    }
  }

  // Each row as it shows, without its trailing blanks, in UTF-8.
  std::vector<std::string> shown() const {
    std::vector<std::string> lines;
    for (const std::u32string& cells : rows) {
      std::string text;
      for (const char32_t c : cells) {
        if (c == 0) continue;
        if (c < 0x80) {
          text += static_cast<char>(c);
        } else if (c < 0x800) {
          text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
          text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))};
        }
      }
      lines.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
};

// The progress lines drawn: the pieces of the terminal's text between one
// return and the next that count tracks or a percentage.
std::vector<std::string> progress_draws(const std::string& text) {
  std::vector<std::string> draws;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\r', start), text.find('\n', start));
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (contains(piece, " %") && !contains(piece, "written")) draws.push_back(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return draws;
}

bool full_draw(const std::string& draw) { return contains(draw, " tracks") && contains(draw, "MB/s") && contains(draw, "left"); }

// The rows that a line of standard output takes on a terminal `columns`
// wide: all but the last full (its characters are ASCII).
int rows_taken(const std::string& line, int columns) {
  return std::max(1, static_cast<int>((line.size() + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns)));
}

// The rows that a run of tracks 1 to `tracks` leaves from `first_row` on,
// the Create lines and the closing line (but for its time), as a terminal
// wide enough for them shows them once it is done: whole, with nothing of
// the progress line beside them.
void expect_rows(const screen& terminal, size_t first_row, int tracks) {
  const std::vector<std::string> rows = terminal.shown();
  std::vector<std::string> expected;
  for (int n = 1; n <= tracks; ++n) expected.push_back(without_newline(create_line(n)));
  ASSERT_EQ(rows.size(), first_row + expected.size() + 1) << ::testing::PrintToString(rows);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[first_row + i], expected[i]);
  EXPECT_TRUE(rows.back().starts_with(std::to_string(tracks) + " files written, ") && rows.back().ends_with(" s"))
      << rows.back();
}

process_limits on_a_terminal_of(int columns) {
  process_limits limits;
  limits.terminal_columns = columns;
  limits.stdout_on_terminal = true;
  return limits;
}

// In a terminal narrower than the whole line, the line drops what matters
// least (the rate, then the time left) and never reaches the last column,
// so it never wraps; each line of standard output blanks it out first.
TEST(Progress, FitsTheTerminalsWidth) {
  if (under_emulator()) GTEST_SKIP() << "the terminal would be the emulator's";
  scratch_dir dir;
  link_full_archive(dir);
  const std::string summary = without_newline(summary_line(1, 5, 1, 0, 0));
  for (const int columns : {40, 80}) {
    const process_result result = run_loopcut(dir.path, {"T1-5", "1"}, on_a_terminal_of(columns));
    EXPECT_EQ(result.exit_status, 0);
    screen terminal{columns};
    terminal.feed(result.terminal);
    // Only the summary line, 47 characters, wraps, at 40 columns.
    const int summary_rows = rows_taken(summary, columns);
    EXPECT_EQ(terminal.wraps, summary_rows - 1) << columns << " columns:\n" << result.terminal;
    ASSERT_FALSE(terminal.shown().empty());
    EXPECT_EQ(terminal.shown()[0], summary.substr(0, static_cast<size_t>(columns)));
    expect_rows(terminal, static_cast<size_t>(summary_rows), 5);

    const std::vector<std::string> draws = progress_draws(result.terminal);
    ASSERT_GE(draws.size(), 5u) << result.terminal;
    for (const std::string& draw : draws) {
      EXPECT_LT(draw.size(), static_cast<size_t>(columns)) << draw;
      EXPECT_TRUE(contains(draw, "/5 tracks")) << draw;
    }
    // Track by track, the line has all its parts at 80 columns; at 40 it has
    // no room for both the rate and the time left.
    EXPECT_EQ(std::any_of(draws.begin(), draws.end(), full_draw), columns == 80) << result.terminal;
    EXPECT_TRUE(std::any_of(draws.begin(), draws.end(), [](const std::string& draw) { return contains(draw, "left"); }))
        << result.terminal;
  }
}

// Reads the child's standard output, and lets it run, at some 64 MB a
// second (the run's audio lasts seconds, its line is redrawn every 0.2 s),
// until its terminal has drawn a progress line that `wanted` takes; returns
// what the terminal received meanwhile.
template <typename takes>
std::string run_until_drawn(const running_process& process, takes wanted) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && drop_output(process)) {
    text += take_terminal(process);
    const std::vector<std::string> draws = progress_draws(text);
    if (std::any_of(draws.begin(), draws.end(), wanted)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return text;
}

// Reads no more of the child's standard output, until the child waits on it
// with the pipe full, doing nothing else: the line it drew last is on the
// terminal, and no other is on its way. Returns what the terminal received.
std::string until_held_up(const running_process& process) {
  std::string text;
  for (int i = 0; i < 100 && !output_full(process); ++i) text += read_terminal(process);
  return text + read_terminal(process);
}

// A terminal resized while the run goes on, each time while the run waits
// on its standard output (--stdout) with the line drawn: the lines drawn
// next fit the new width, narrower or wider; the blanks that
// erase the line drawn at the old width cover it as far as the terminal now
// goes, both where the line is redrawn and where a failure's message takes
// its place (the reader of standard output gone).
TEST(Progress, FollowsResizesMidRun) {
  if (under_emulator()) GTEST_SKIP() << "the terminal would be the emulator's";
  scratch_dir dir;
  link_full_archive(dir);
  process_limits limits;
  limits.terminal_columns = 80;
  limits.stdout_on_pipe = true;
  running_process process = start_loopcut(dir.path, {"T7", "10", "--stdout"}, limits);
  const auto with_time_left = [](const std::string& draw) { return contains(draw, " left"); };
  const auto whole = [](const std::string& draw) { return contains(draw, "MB/s") && contains(draw, " left"); };
  screen terminal{80};
  // At 80 columns, till the time left is shown: the widest line, over 40 columns.
  std::string shown = run_until_drawn(process, with_time_left);
  shown += until_held_up(process);
  const std::vector<std::string> wide = progress_draws(shown);
  ASSERT_FALSE(wide.empty()) << shown;
  EXPECT_TRUE(whole(wide.back())) << shown;
  EXPECT_GT(wide.back().size(), 40u) << shown;
  terminal.feed(shown);
  // Narrower, and wider again: the next line drawn fits.
  for (const int columns : {40, 80}) {
    terminal.resize(columns);
    resize_terminal(process, columns);
    shown = run_until_drawn(process, columns == 80 ? whole : with_time_left);
    const std::vector<std::string> draws = progress_draws(shown);
    EXPECT_FALSE(draws.empty()) << columns << " columns: no line drawn\n" << shown;
    for (const std::string& draw : draws) EXPECT_LT(draw.size(), static_cast<size_t>(columns)) << draw;
    if (columns == 80) {
      EXPECT_TRUE(std::any_of(draws.begin(), draws.end(), whole)) << "the wider terminal was not followed:\n" << shown;
    }
    shown += until_held_up(process);
    terminal.feed(shown);
    // The row holds the line last drawn, and nothing of the wider one before.
    const std::vector<std::string> rows = terminal.shown();
    const std::vector<std::string> all = progress_draws(shown);
    ASSERT_LT(terminal.row, rows.size());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(rows[terminal.row], all.back()) << columns << " columns";
  }
  // Narrower, and the reader gone: the failure's message takes the line's place.
  terminal.resize(40);
  resize_terminal(process, 40);
  close_output(process);
  const process_result result = wait_for(process);
  EXPECT_EQ(result.exit_status, 1);
  terminal.feed(result.terminal);
  // Only the message, 41 characters, wraps.
  EXPECT_EQ(terminal.wraps, 1) << result.terminal;
  const std::vector<std::string> rows = terminal.shown();
  ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[2] + rows[3], "cannot write standard output: Broken pipe");
  EXPECT_TRUE(rows[4].starts_with("0 files written, ") && rows[4].ends_with(" s")) << rows[4];
}

}  // namespace
