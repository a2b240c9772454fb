// The command line through the real binary: checks, summary line, the
// missing archive, which files a run creates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "expected_wav.h"
#include "child_process.h"
#include "refusal_cases.h"

namespace {

// Each case gets a folder of its own, so a file left by one refused command line cannot show up in
// the check of the next.
TEST(Run, RefusedOptionsPrintOneMessageAndTouchNothing) {
  for (const refusal_case& c : REFUSAL_CASES) {
    scratch_dir dir;
    // With the archive in place, a run that went ahead despite the refusal would have its input,
    // and the file it made would show in the folder's list below.
    link_full_archive(dir);
    const process_result result = run_loopcut(dir.path, c.args);
    const std::string label = quoted(c.args);
    EXPECT_EQ(result.out, c.message) << label;
    EXPECT_EQ(result.err, "") << label;
    // Status 2 is for a refused command line; a run that starts and then fails, as on the missing
    // archive below, ends with 1.
    EXPECT_EQ(result.exit_status, 2) << label;
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"}) << label;
  }
}

// The arguments of a run and the first line it prints for them, newline included; the message
// about the archive is added in the check.
struct summary_case {
  std::vector<std::string> args;
  std::string summary;
};

// The folder stays empty, so each run stops right after its summary and shows how the arguments
// were read without writing a track.
TEST(Run, SummaryLineThenMissingArchive) {
  // Numbers are read leniently: "5x" gives 5, and 4294967298, which is 2^32 + 2, comes out as 2. A
  // capital F negates its number, so F30 gives -30 and F-5 gives 5. Of two options of one kind the
  // later counts: f5 then F3 leaves -3.
  const summary_case cases[] = {
      {{}, "track=1-31 , repeat=2 , fade=0 , fade pattern=0\n"},
      {{"5"}, "track=1-31 , repeat=5 , fade=0 , fade pattern=0\n"},
      {{"+5"}, "track=1-31 , repeat=5 , fade=0 , fade pattern=0\n"},
      {{" 5"}, "track=1-31 , repeat=5 , fade=0 , fade pattern=0\n"},
      {{"5x"}, "track=1-31 , repeat=5 , fade=0 , fade pattern=0\n"},
      {{"1"}, "track=1-31 , repeat=1 , fade=0 , fade pattern=0\n"},
      {{"10"}, "track=1-31 , repeat=10 , fade=0 , fade pattern=0\n"},
      {{"4294967298"}, "track=1-31 , repeat=2 , fade=0 , fade pattern=0\n"},
      {{"0", "5"}, "track=1-31 , repeat=5 , fade=0 , fade pattern=0\n"},
      {{"3", "f10", "P1", "T5"}, "track=5-5 , repeat=3 , fade=10 , fade pattern=1\n"},
      {{"f30"}, "track=1-31 , repeat=2 , fade=30 , fade pattern=0\n"},
      {{"F30"}, "track=1-31 , repeat=2 , fade=-30 , fade pattern=0\n"},
      {{"F5"}, "track=1-31 , repeat=2 , fade=-5 , fade pattern=0\n"},
      {{"f-5"}, "track=1-31 , repeat=2 , fade=-5 , fade pattern=0\n"},
      {{"F-5"}, "track=1-31 , repeat=2 , fade=5 , fade pattern=0\n"},
      {{"f5", "F3"}, "track=1-31 , repeat=2 , fade=-3 , fade pattern=0\n"},
      {{"f", "F", "P"}, "track=1-31 , repeat=2 , fade=0 , fade pattern=0\n"},
      {{"P3"}, "track=1-31 , repeat=2 , fade=0 , fade pattern=3\n"},
      {{"p2"}, "track=1-31 , repeat=2 , fade=0 , fade pattern=2\n"},
      {{"T1"}, "track=1-1 , repeat=2 , fade=0 , fade pattern=0\n"},
      {{"T31"}, "track=31-31 , repeat=2 , fade=0 , fade pattern=0\n"},
      {{"t5"}, "track=5-5 , repeat=2 , fade=0 , fade pattern=0\n"},
      {{"T3", "T4"}, "track=4-4 , repeat=2 , fade=0 , fade pattern=0\n"},
  };
  for (const summary_case& c : cases) {
    scratch_dir dir;
    const process_result result = run_loopcut(dir.path, c.args);
    const std::string label = quoted(c.args);
    EXPECT_EQ(result.out, c.summary + "music.dat not found.\n") << label;
    EXPECT_EQ(result.err, "") << label;
    EXPECT_EQ(result.exit_status, 1) << label;
    EXPECT_TRUE(list_dir(dir.path).empty()) << label;
  }
}

TEST(Run, WritesOnlyTheLastNamedTrackAndReplacesAnOldFile) {
  scratch_dir dir;
  link_full_archive(dir);
  // At 100 bytes the old file is far shorter than the track, so the size check at the end fails if
  // it was kept.
  write_file(dir / track_name(4), std::vector<unsigned char>(100, 'x'));
  const process_result result = run_loopcut(dir.path, {"T3", "1", "T4"});
  EXPECT_EQ(result.out, summary_line(4, 4, 1, 0, 0) + create_line(4));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  // No file for track 3: T4 replaces T3 and does not extend it to a range.
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", track_name(4)}));
  // 44 bytes of WAV header, then the samples. The table counts from 0, so track 4 is entry 3.
  EXPECT_EQ(std::filesystem::file_size(dir / track_name(4)),
            static_cast<uintmax_t>(44 + expected_data_size(REFERENCE_TRACKS[3], 1, 0)));
}

#if !defined(__SANITIZE_ADDRESS__)
// What a run holds for a track is given back once the track's file is done:
// all 31 tracks take hardly more memory than one. (AddressSanitizer holds
// what is freed for a while, so its runs cannot tell.)
TEST(Run, MemoryDoesNotGrowWithTheNumberOfTracks) {
  scratch_dir dir;
  link_full_archive(dir);
  long long peaks[2] = {};
  for (int all = 0; all < 2; ++all) {
    // A fresh output folder for each run: the second would otherwise find track 1 already there
    // and replace it, which the first did not have to do.
    const scratch_dir out;
    const process_result result =
        run_loopcut(dir.path, {all ? "T1-31" : "T1", "1", "f2", "-o", out.path.string()});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    // Two peaks of 0 would pass the comparison below without having measured anything.
    ASSERT_GT(result.peak_memory, 0);
    peaks[all] = result.peak_memory;
  }
  // The difference is signed, so a second run that peaks lower than the first passes too.
  EXPECT_LT(peaks[1] - peaks[0], 1 << 20) << peaks[0] << " and " << peaks[1];
}
#endif

}  // namespace
