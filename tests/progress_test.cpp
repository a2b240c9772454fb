// The progress line, through the real binary: on a terminal (a pseudo-
// terminal that `script` makes), against a pipe, and turned off.
#include <gtest/gtest.h>

#include <string>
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

TEST(Progress, ALineOnATerminalEndsAsAClosingLine) {
  REQUIRE_PROGRAMS("script");
  if (under_emulator()) GTEST_SKIP() << "script would start the program without its emulator";
  scratch_dir dir;
  link_full_archive(dir);
  const std::string shown = on_a_terminal(dir, "T1-2 1");
  // The line is drawn in place, and taken off for each line of standard
  // output, which stays whole.
  const std::string erased = "\r" + std::string(60, ' ') + "\r";
  EXPECT_TRUE(contains(shown, "\r0/2 tracks     0 %")) << shown;
  for (int n = 1; n <= 2; ++n) {
    EXPECT_TRUE(contains(shown, erased + create_line(n).substr(0, create_line(n).size() - 1) + "\r\n")) << shown;
  }
  // 23.5 MB and 14.9 MB of audio, with their headers.
  EXPECT_TRUE(contains(shown, "\r2 files written, 38.4 MB in ")) << shown;
  EXPECT_TRUE(shown.ends_with(" s\r\n")) << shown;

  const std::string one = on_a_terminal(dir, "T2 1");
  EXPECT_TRUE(contains(one, "\r1 file written, 14.9 MB in ")) << one;

  const std::string quiet = on_a_terminal(dir, "T1-2 1 -q");
  EXPECT_EQ(quiet, "track=1-2 , repeat=1 , fade=0 , fade pattern=0\r\n" +
                       create_line(1).substr(0, create_line(1).size() - 1) + "\r\n" +
                       create_line(2).substr(0, create_line(2).size() - 1) + "\r\n");
}

TEST(Progress, NeverWhereStandardErrorIsNoTerminal) {
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result = run_loopcut(dir.path, {"T1-2", "1"});
  EXPECT_EQ(result.out, summary_line(1, 2, 1, 0, 0) + create_line(1) + create_line(2));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
