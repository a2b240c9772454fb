// The named options through the real binary: help, version, refusals, the
// output folder and archive by name, the listing, track ranges, loop points.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "refusal_cases.h"
#include "required_programs.h"
#include "shared/little_endian.h"

namespace {

namespace fs = std::filesystem;

const std::string HINT = "\nTry 'loopcut --help' for the options.\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The range that `text` gives first: "1 to 10", "0 (no fade) to 30", or
// {0, -1} where it gives none.
std::pair<int, int> range_in(const std::string& text) {
  for (size_t at = text.find(" to "); at != std::string::npos; at = text.find(" to ", at + 1)) {
    size_t low_end = at;
    if (low_end > 0 && text[low_end - 1] == ')') low_end = text.rfind(" (", low_end);  // "0 (no fade) to 30"
    size_t low = low_end;
    while (low > 0 && std::isdigit(static_cast<unsigned char>(text[low - 1]))) --low;
    size_t high_end = at + 4;
    while (high_end < text.size() && std::isdigit(static_cast<unsigned char>(text[high_end]))) ++high_end;
    if (low < low_end && high_end > at + 4) {
      return {std::stoi(text.substr(low, low_end - low)), std::stoi(text.substr(at + 4, high_end - at - 4))};
    }
  }
  return {0, -1};
}

// The text from `start` to `end` (or the end of `text`), "" where there is no start.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const size_t from = text.find(start);
  if (from == std::string::npos) return "";
  const size_t to = text.find(end, from + start.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// What the usage text, the manual page and the README say of each letter
// option's numbers, against what the tool takes: the ends of the range, and
// nothing past them.
TEST(NamedOptions, UsageManualAndReadmeGiveTheRangesTheToolTakes) {
  scratch_dir dir;
  const std::string help = run_loopcut(dir.path, {"--help"}).out;
  const std::string manual = read_text(fs::path(LOOPCUT_SOURCE_DIR) / "doc" / "loopcut.1");
  const std::string readme = read_text(fs::path(LOOPCUT_SOURCE_DIR) / "README.md");
  struct letter_case {
    std::string prefix;  // of the argument: "f" for f5, "" for a repeat count
    std::string help;    // where its line of the usage text begins
    std::string manual;  // where its paragraph of the manual page begins
    std::string readme;  // where its row of the README's table begins
  };
  const letter_case cases[] = {
      {"", "\n  N  ", "\n.I N\n", "\n| a number, e.g. `3` |"},
      {"f", "\n  fN  ", "\n.BI f N\n", "\n| `f`N |"},
      {"F", "\n  FN  ", "\n.BI F N\n", "\n| `F`N |"},
      {"T", "\n  TN, tN  ", "\n.BI T N ", "\n| `T`N or `t`N |"},
  };
  for (const letter_case& c : cases) {
    SCOPED_TRACE("letter option '" + c.prefix + "N'");
    const std::pair<int, int> usage = range_in(between(help, c.help, "\n  "));
    ASSERT_LE(usage.first, usage.second) << help;
    EXPECT_EQ(range_in(between(manual, c.manual, "\n.TP")), usage);
    const std::string row = between(readme, c.readme, "\n");
    EXPECT_EQ(range_in(row.substr(row.rfind("| ", row.size() - 3))), usage) << row;  // its last column
    auto taken = [&](int n) { return run_loopcut(dir.path, {"--list", c.prefix + std::to_string(n)}).exit_status; };
    EXPECT_EQ(taken(usage.first), 0);
    EXPECT_EQ(taken(usage.second), 0);
    EXPECT_EQ(taken(usage.second + 1), 2);
    // Below a range from 0 a minus sign comes in, which f and F read as the other mode.
    if (usage.first > 0) {
      EXPECT_EQ(taken(usage.first - 1), 2);
    }
  }
}

TEST(NamedOptions, HelpAndVersionNeedNoArchive) {
  scratch_dir dir;
  const process_result help = run_loopcut(dir.path, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("usage: loopcut ")) << help.out;
  for (const char* part : {"TA-B", "-h, --help", "-o, --output-dir=DIR", "-a, --archive=FILE", "--list",
                           "--loop-points", "--format=FORMAT", "--jobs=N",
                           "-q, --quiet", "--version",
                           "Exit status: 0", "loopcut 3 f10 P1 T5", "[ARCHIVE]", "-? and /?",
                           "the folder \"loopcut files\" beside the", "the folder loopcut there that earlier",
                           "\"Writing into FOLDER\"", "(below, in any case)", "(a day at most)", "the later counts",
                           "\"Press Enter to close.\"", "\"Options (Enter to go ahead):\"",
                           "a failure's message"}) {
    EXPECT_TRUE(contains(help.out, part)) << part;
  }
  // Each format's setting is offered where the format is built.
  EXPECT_EQ(contains(help.out, "--flac-level=N"), LOOPCUT_HAS_FLAC == 1);
  EXPECT_EQ(contains(help.out, "--quality=Q"), LOOPCUT_HAS_VORBIS == 1 || LOOPCUT_HAS_MP3 == 1);
  EXPECT_EQ(contains(help.out, "--bitrate=KBPS"), LOOPCUT_HAS_OPUS == 1 || LOOPCUT_HAS_MP3 == 1);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"/?"}, {"-?"}, {"5", "-h", "x"}, {"--bogus", "--help"},
                                             {"--help", "--version"}, {"--version", "--help"}}) {
    const process_result result = run_loopcut(dir.path, args);
    EXPECT_EQ(result.exit_status, 0) << quoted(args);
    EXPECT_EQ(result.out, help.out) << quoted(args);
  }
  const process_result version = run_loopcut(dir.path, {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("loopcut ") + LOOPCUT_VERSION + "\n");
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(NamedOptions, UnknownOptionsAndMissingValuesAreRefused) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-f5"}, "unknown option: -f5"},
      {{"--bogus", "T1"}, "unknown option: --bogus"},
      {{"T1", "-o"}, "option -o needs a value (DIR)"},
      {{"--split=yes"}, "option --split takes no value"},
      {{"--list=yes"}, "unknown listing: yes (text, json or csv)"},
      // An empty value is no value: not the current folder, not an archive called "".
      {{"-o", ""}, "option -o needs a value (DIR)"},
      {{"--output-dir="}, "option --output-dir needs a value (DIR)"},
      {{"-a", "", "T1"}, "option -a needs a value (FILE)"},
      {{"--archive="}, "option --archive needs a value (FILE)"},
      {{"--jobs="}, "option --jobs needs a value (N)"},
  };
  for (const auto& [args, message] : cases) {
    scratch_dir dir;
    link_full_archive(dir);
    const process_result result = run_loopcut(dir.path, args);
    EXPECT_EQ(result.out, message + HINT) << quoted(args);
    EXPECT_EQ(result.err, "") << quoted(args);
    EXPECT_EQ(result.exit_status, 2) << quoted(args);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"}) << quoted(args);
  }
}

TEST(NamedOptions, OutputFolderAndArchiveByName) {
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, {"T2", "1"}).exit_status, 0);

  // No archive here: it is read from the other folder, and the files go into
  // a folder that does not exist yet.
  scratch_dir dir;
  const std::string archive = full_archive().string();
  const process_result result = run_loopcut(dir.path, {"-a", archive, "--output-dir=new/nested/dir", "T2", "1"});
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + "Create new/nested/dir/" + track_name(2) + " ...\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(list_dir(dir / "new/nested/dir"), std::vector<std::string>{track_name(2)});
  EXPECT_EQ(read_file(dir / ("new/nested/dir/" + track_name(2))), read_file(plain / track_name(2)));

  // Every archive message names the archive as given.
  const process_result missing = run_loopcut(dir.path, {"--archive", "elsewhere/game.dat", "T2"});
  EXPECT_EQ(missing.out, summary_line(2, 2, 2, 0, 0) + "elsewhere/game.dat not found.\n");
  EXPECT_EQ(missing.exit_status, 1);
  write_file(dir / "short.dat", std::vector<unsigned char>(400, 0));
  const process_result too_short = run_loopcut(dir.path, {"-a", "short.dat", "T2"});
  EXPECT_EQ(too_short.out, summary_line(2, 2, 2, 0, 0) + "short.dat is too short: 400 bytes, 39925524 needed\n");
  EXPECT_EQ(too_short.exit_status, 1);

  // A file where the folder should be.
  write_file(dir / "taken", {'x'});
  const process_result not_a_folder = run_loopcut(dir.path, {"-a", archive, "-o", "taken/sub", "T2"});
  EXPECT_TRUE(not_a_folder.out.starts_with(summary_line(2, 2, 2, 0, 0) + "cannot create taken/sub: "))
      << not_a_folder.out;
  EXPECT_EQ(not_a_folder.exit_status, 1);
}

TEST(NamedOptions, ListNeedsNoArchiveAndWritesNothing) {
  scratch_dir dir;
  process_result result = run_loopcut(dir.path, {"--list", "T1-2"});
  EXPECT_EQ(result.out,
            "track  intro      loop       length            bytes  file\n"
            "    1  0:28.419   1:44.644   3:57.708       41931652  " + track_name(1) + "\n"
            "    2  0:00.000   1:24.460   2:48.921       29797676  " + track_name(2) + "\n"
            "total                        6:46.628       71729328  2 files\n");
  EXPECT_EQ(result.exit_status, 0);
  // The sizes follow the options: two passes, a 5-second tail, a smpl chunk.
  result = run_loopcut(dir.path, {"T9", "F5", "--loop-points", "--list"});
  EXPECT_TRUE(contains(result.out, "    9  1:17.530   0:23.853   2:10.235       22973636  " + track_name(9) + "\n"))
      << result.out;
  // One file, and every file.
  result = run_loopcut(dir.path, {"--list", "T9"});
  EXPECT_TRUE(result.out.ends_with("  1 file\n")) << result.out;
  result = run_loopcut(dir.path, {"--list"});
  EXPECT_TRUE(result.out.ends_with("  31 files\n")) << result.out;
  // The checks still apply.
  result = run_loopcut(dir.path, {"--list", "T32"});
  EXPECT_EQ(result.out, "track number must be 1-31\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_TRUE(list_dir(dir.path).empty());
}

TEST(NamedOptions, TrackRangeWritesWhatSingleRunsWrite) {
  scratch_dir range;
  link_full_archive(range);
  const process_result result = run_loopcut(range.path, {"T3-7", "1"});
  std::string expected = summary_line(3, 7, 1, 0, 0);
  for (int n = 3; n <= 7; ++n) expected += create_line(n);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(list_dir(range.path).size(), 6u);
  scratch_dir single;
  link_full_archive(single);
  for (int n = 3; n <= 7; ++n) {
    ASSERT_EQ(run_loopcut(single.path, {"T" + std::to_string(n), "1"}).exit_status, 0);
    EXPECT_EQ(read_file(range / track_name(n)), read_file(single / track_name(n))) << "track " << n;
  }
}

TEST(NamedOptions, LoopPointsLeaveTheAudioAloneAndTheRiffSizeHonest) {
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, {"T1", "1", "f5"}).exit_status, 0);
  scratch_dir looped;
  link_full_archive(looped);
  ASSERT_EQ(run_loopcut(looped.path, {"T1", "1", "f5", "--loop-points"}).exit_status, 0);
  const std::vector<unsigned char> a = read_file(plain / track_name(1));
  const std::vector<unsigned char> b = read_file(looped / track_name(1));
  ASSERT_EQ(b.size(), a.size() + 68);
  EXPECT_TRUE(std::equal(a.begin() + 8, a.end(), b.begin() + 8));  // fmt, data and every audio byte
  EXPECT_EQ(load_u32(&b[4]), b.size() - 8);
  EXPECT_EQ(std::string(b.end() - 68, b.end() - 64), "smpl");
  EXPECT_EQ(load_u32(&*(b.end() - 64)), 60u);
}

TEST(NamedOptions, LoopPointsAreReadByARealReader) {
  REQUIRE_PROGRAMS("sndfile-info");
  scratch_dir looped;
  link_full_archive(looped);
  ASSERT_EQ(run_loopcut(looped.path, {"T1", "1", "f5", "--loop-points"}).exit_status, 0);
  // Track 1: intro 5013096 bytes, loop 18459256 bytes.
  const std::string info = command_output("sndfile-info '" + (looped / track_name(1)).string() + "'");
  EXPECT_TRUE(contains(info, "Loop Count   : 1")) << info;
  EXPECT_TRUE(contains(info, "Start : 1253274  End : 5868087")) << info;
  EXPECT_TRUE(contains(info, "Midi Note    : 60")) << info;
  EXPECT_TRUE(contains(info, "Period       : 22675 nsec")) << info;
}

}  // namespace
