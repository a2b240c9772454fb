#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refusal_cases.h"

namespace {

command_line parse(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = argv_for(args);
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, NamedOptionsBesideTheLetterOptions) {
  struct named_case {
    std::vector<std::string> args;
    run_action action;
    std::string output_dir;
    std::string archive;
    bool loop_points;
    int32_t repeat;  // the letter options still read as before
  };
  const named_case cases[] = {
      {{}, run_action::write_files, "", "music.dat", false, 2},
      {{"-o", "out", "5"}, run_action::write_files, "out", "music.dat", false, 5},
      {{"--output-dir=a/b"}, run_action::write_files, "a/b", "music.dat", false, 2},
      {{"--output-dir", "x y"}, run_action::write_files, "x y", "music.dat", false, 2},
      {{"-a", "../game/music.dat", "-3"}, run_action::write_files, "", "../game/music.dat", false, -3},
      {{"--archive=m.dat", "- 3"}, run_action::write_files, "", "m.dat", false, 0},
      {{"--loop-points", "+4"}, run_action::write_files, "", "music.dat", true, 4},
      {{"--list", "x"}, run_action::list_tracks, "", "music.dat", false, 0},
      {{"-h"}, run_action::show_help, "", "music.dat", false, 2},
      {{"/?"}, run_action::show_help, "", "music.dat", false, 2},
      {{"--version"}, run_action::show_version, "", "music.dat", false, 2},
      // Help wins over everything else the line holds.
      {{"--version", "--list", "--help", "--bogus"}, run_action::show_help, "", "music.dat", false, 2},
      {{"-o=x"}, run_action::write_files, "", "music.dat", false, 2},  // refused: short options take no '='
  };
  for (const named_case& c : cases) {
    const command_line line = parse(c.args);
    SCOPED_TRACE(quoted(c.args));
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.output_dir, c.output_dir);
    EXPECT_EQ(line.archive, c.archive);
    EXPECT_EQ(line.loop_points, c.loop_points);
    EXPECT_EQ(line.options.repeat, c.repeat);
  }
}

TEST(CommandLine, RefusesUnknownOptionsAndMissingValues) {
  const std::string hint = "\nTry 'loopcut --help' for the options.\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-f5"}, "unknown option: -f5"},
      {{"--bogus"}, "unknown option: --bogus"},
      {{"-x"}, "unknown option: -x"},
      {{"-?"}, "unknown option: -?"},
      {{"--"}, "unknown option: --"},
      {{"-o=x"}, "unknown option: -o=x"},
      {{"--lis"}, "unknown option: --lis"},
      {{"-o"}, "option -o needs a value (DIR)"},
      {{"5", "--archive"}, "option --archive needs a value (FILE)"},
      {{"--list=yes"}, "option --list takes no value"},
      {{"--bogus", "--worse"}, "unknown option: --bogus"},  // the first one is reported
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(parse(args).refusal, message + hint) << quoted(args);
  EXPECT_EQ(parse({"-3", "x", "- 3", "+4"}).refusal, "");
}

TEST(CommandLine, NumbersOfNamedOptionsIgnoreLeadingZeros) {
  struct number_case {
    const char* arg;
    int32_t jobs;
    std::string refusal;
  };
  const number_case cases[] = {
      {"--jobs=4", 4, ""},
      {"--jobs=00004", 4, ""},
      {"--jobs=0064", 64, ""},
      {"--jobs=000000000000000000065", 65, "jobs must be 1-64\n"},
      {"--jobs=99999999999999999999", INT32_MAX, "jobs must be 1-64\n"},
      {"--jobs=0", INVALID_NUMBER, "jobs must be 1-64\n"},
      {"--jobs=4x", INVALID_NUMBER, "jobs must be 1-64\n"},
      {"--jobs=+4", INVALID_NUMBER, "jobs must be 1-64\n"},
  };
  for (const number_case& c : cases) {
    const command_line line = parse({c.arg});
    EXPECT_EQ(line.jobs, c.jobs) << c.arg;
    EXPECT_EQ(validate_command_line(line), c.refusal) << c.arg;
  }
}

}  // namespace
