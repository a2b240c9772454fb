// What the console gets, through the real binary: a failure's message where
// only standard error is a terminal, and output that is the whole result
// (the listing, the usage text, the version) checked for arriving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A terminal shows "\r\n" for each line end.
std::string as_shown(const std::string& lines) {
  std::string text;
  for (const char c : lines) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
}

struct failure_case {
  const char* what;
  std::vector<std::string> args;
  bool archive;                 // music.dat in the folder
  long long file_size = -1;     // RLIMIT_FSIZE
  std::string shown;            // the failure's message: on standard output, and on the terminal
  std::string before = "";      // what standard output has before it
  int exit_status = 1;
};

// `loopcut -q > log` that fails: standard output keeps every line, as scripts
// read it there, and the terminal on standard error shows the failure's line
// alone, not the summary or the Create lines.
TEST(Console, AFailuresLineReachesATerminalOnStandardErrorWhenStandardOutputIsNoTerminal) {
  const std::string summary = summary_line(2, 2, 1, 0, 0);
  const failure_case cases[] = {
      {"refused", {"11", "-q"}, true, -1, "repeat must be 1-10\n", "", 2},
      {"refused by a named option", {"--jobs=x", "-q"}, true, -1, "jobs must be 1-64\n", "", 2},
      {"unknown option", {"--fromat=mp3"}, true, -1, "unknown option: --fromat=mp3\nTry 'loopcut --help' for the options.\n", "", 2},
      {"no archive", {"T2", "1", "-q"}, false, -1, "music.dat not found.\n", summary},
      {"a file too large", {"T2", "1", "-q"}, true, 1000000, "cannot write " + track_name(2) + ": File too large\n",
       summary + create_line(2)},
#if LOOPCUT_HAS_FLAC
      {"no cover", {"T2", "1", "-q", "--format=flac", "--cover=missing.png"}, true, -1,
       "cannot read missing.png: No such file or directory\n", summary},
#endif
  };
  for (const failure_case& c : cases) {
    scratch_dir dir;
    if (c.archive) link_full_archive(dir);
    process_limits limits;
    limits.terminal_columns = 80;
    limits.file_size = c.file_size;
    const process_result result = run_loopcut(dir.path, c.args, limits);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.what;
    EXPECT_EQ(result.out, c.before + c.shown) << c.what;
    EXPECT_EQ(result.terminal, as_shown(c.shown)) << c.what;
  }
}

// Only a failure's line: a run that goes well leaves the terminal its
// progress line alone (or nothing, with -q); a terminal that shows standard
// output too shows the failure once, as does one that shows every line
// (--stdout); standard error that is no terminal gets nothing; and standard
// output that failed leaves the terminal its line.
TEST(Console, OnlyAFailuresLineAndOnlyWhereNothingElseShowsIt) {
  scratch_dir dir;
  link_full_archive(dir);
  process_limits on_error;
  on_error.terminal_columns = 80;
  process_result result = run_loopcut(dir.path, {"T2", "1", "-q"}, on_error);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + create_line(2));
  EXPECT_EQ(result.terminal, "");
  result = run_loopcut(dir.path, {"T2", "1"}, on_error);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.terminal.find("1 file written, ") != std::string::npos) << result.terminal;
  EXPECT_EQ(result.terminal.find("track="), std::string::npos) << result.terminal;
  EXPECT_EQ(result.terminal.find("Create"), std::string::npos) << result.terminal;

  scratch_dir empty;
  process_limits both = on_error;
  both.stdout_on_terminal = true;
  result = run_loopcut(empty.path, {"T2", "1", "-q"}, both);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.terminal, as_shown(summary_line(2, 2, 1, 0, 0) + "music.dat not found.\n"));

  result = run_loopcut(empty.path, {"T2", "1", "-q"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + "music.dat not found.\n");
  EXPECT_EQ(result.err, "");

  // With --stdout every line goes to standard error already: once.
  result = run_loopcut(empty.path, {"T2", "1", "--stdout"}, on_error);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.terminal, as_shown(summary_line(2, 2, 1, 0, 0) + "music.dat not found.\n"));

  process_limits full = on_error;
  full.stdout_path = "/dev/full";
  result = run_loopcut(empty.path, {"T2", "1"}, full);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.terminal, as_shown("music.dat not found.\n"));
  EXPECT_EQ(count_of(result.terminal, "not found"), 1u);
}

// The listing, the usage text and the version are all that those runs give:
// one that standard output could not take fails, with one line on standard
// error, and the exit status 1.
TEST(Console, AListingThatCannotBeWrittenFails) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--list"}, "cannot write the listing: No space left on device\n"},
      {{"--list", "T2", "10", "F30"}, "cannot write the listing: No space left on device\n"},
      {{"--help"}, "cannot write the usage text: No space left on device\n"},
      {{"--version"}, "cannot write the version: No space left on device\n"},
  };
  scratch_dir dir;
  process_limits full;
  full.stdout_path = "/dev/full";
  for (const auto& [args, message] : cases) {
    const process_result result = run_loopcut(dir.path, args, full);
    EXPECT_EQ(result.exit_status, 1) << args[0];
    EXPECT_EQ(result.err, message) << args[0];
    // Where it arrives, nothing is said.
    const process_result written = run_loopcut(dir.path, args);
    EXPECT_EQ(written.exit_status, 0) << args[0];
    EXPECT_FALSE(written.out.empty()) << args[0];
    EXPECT_EQ(written.err, "") << args[0];
  }
  // A refused command line keeps its own status.
  const process_result refused = run_loopcut(dir.path, {"--list", "T0"}, full);
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(refused.err, "");
  EXPECT_TRUE(list_dir(dir.path).empty());
}

}  // namespace
