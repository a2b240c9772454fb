// Each track as two files, --split, and a length instead of passes,
// --length, through the real binary: the parts, played intro first and
// then the loop again and again, are the one file's samples, decoded by
// programs the project did not write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "built_formats.h"
#include "child_process.h"
#include "reference_tracks.h"
#include "required_programs.h"
#include "shared/little_endian.h"

namespace {

namespace fs = std::filesystem;



// A WAV file's samples: what follows the 44-byte header, up to its data
// chunk's declared size.
std::vector<unsigned char> wav_samples(const fs::path& file) {
  const std::vector<unsigned char> bytes = read_file(file);
  // Shorter files give an empty result, which also keeps the four-byte read at offset 40 inside
  // the buffer.
  if (bytes.size() < 44) return {};
  // Offset 40 holds the data chunk's size. Stopping there leaves out whatever chunk follows the
  // samples, such as the smpl chunk that --loop-points adds.
  const size_t data = load_u32(&bytes[40]);
  // The declared size is capped at the bytes that follow the header, so a header that claims more
  // than the file holds cannot push the end iterator past the buffer.
  return {bytes.begin() + 44, bytes.begin() + 44 + static_cast<long>(std::min(data, bytes.size() - 44))};
}

// 16-bit stereo PCM, as a decoder gives it.
std::vector<unsigned char> decoded(const fs::path& file) {
  // Both commands give interleaved little-endian signed 16-bit samples, the layout of a WAV's
  // data, so the results compare byte for byte with wav_samples. ffmpeg is also told the rate and
  // the channels, since a lossy stream may be stored at another rate; a frame is then 4 bytes
  // whatever the format.
  const std::string pcm =
      file.extension() == ".flac"
          ? command_output("flac -d -s --force-raw-format --endian=little --sign=signed -c " + shell_quoted(file))
          : command_output("ffmpeg -v error -i " + shell_quoted(file) + " -ar 44100 -ac 2 -f s16le -");
  return {pcm.begin(), pcm.end()};
}

// The intro once, then the loop `passes` times, with nothing between them: the bytes an unsplit
// run should hold when it has no fade.
std::vector<unsigned char> repeated(const std::vector<unsigned char>& intro, const std::vector<unsigned char>& loop,
                                    int passes) {
  std::vector<unsigned char> joined = intro;
  for (int i = 0; i < passes; ++i) joined.insert(joined.end(), loop.begin(), loop.end());
  return joined;
}

// Splits tracks 1 and 2 in one run, joins track 1's parts again with repeated() and compares them
// with unsplit runs of the same format. Track 2, which has only a loop, is compared directly, and
// the loop marks are read last.
TEST(SplitOutput, TheIntroThenTheLoopRepeatedAreTheOneFilesSamples) {
  struct split_case {
    const char* format;
    const char* extension;
  };
  std::vector<split_case> formats = {{"wav", ".wav"}};
#if LOOPCUT_HAS_FLAC
  formats.push_back({"flac", ".flac"});
#endif
  for (const split_case& format : formats) {
    SCOPED_TRACE(format.format);
    // WAV samples are read without outside help, so the program is required only once the FLAC
    // round begins.
    if (std::string(format.format) == "flac") REQUIRE_PROGRAMS("flac");
    scratch_dir dir;
    link_full_archive(dir);
    const std::string as = std::string("--format=") + format.format;
    const process_result split = run_loopcut(dir.path, {"T1-2", "--split", "--loop-points", "-o", "parts", as});
    ASSERT_EQ(split.exit_status, 0) << split.out;
    // Track 2 has no intro, so no intro file.
    const fs::path parts = dir / "parts";
    EXPECT_EQ(list_dir(parts), (std::vector<std::string>{title_of(1) + " - intro" + format.extension,
                                                        title_of(1) + " - loop" + format.extension,
                                                        title_of(2) + " - loop" + format.extension}));
    const bool wav = std::string(format.extension) == ".wav";
    auto samples = [&](const fs::path& file) { return wav ? wav_samples(file) : decoded(file); };
    const std::vector<unsigned char> intro = samples(parts / (title_of(1) + " - intro" + format.extension));
    const std::vector<unsigned char> loop = samples(parts / (title_of(1) + " - loop" + format.extension));
    const reference_track& t = REFERENCE_TRACKS[0];
    // The reference offsets count bytes of the archive, so here they compare with sizes directly;
    // where frames are needed they are divided by 4.
    EXPECT_EQ(intro.size(), static_cast<size_t>(t.loop_start - t.start));
    EXPECT_EQ(loop.size(), static_cast<size_t>(t.loop_end - t.loop_start));
    // One pass tests the seam from intro to loop, three also the seam from the loop's end back to
    // its start. Both rounds write to the same path, so the samples are read before the next run.
    for (const int passes : {1, 3}) {
      const process_result whole = run_loopcut(dir.path, {"T1", std::to_string(passes), "-o", "whole", as});
      ASSERT_EQ(whole.exit_status, 0) << whole.out;
      EXPECT_TRUE(repeated(intro, loop, passes) == samples(dir / "whole" / (title_of(1) + format.extension))) << passes;
    }
    // Track 2's loop file is the whole track 2 with one pass.
    const process_result two = run_loopcut(dir.path, {"T2", "1", "-o", "whole", as});
    ASSERT_EQ(two.exit_status, 0) << two.out;
    EXPECT_TRUE(samples(parts / (title_of(2) + " - loop" + format.extension)) ==
                samples(dir / "whole" / (title_of(2) + format.extension)));
    // The loop file marks its whole length as the loop; the intro file none.
    const std::vector<unsigned char> loop_file = read_file(parts / (title_of(1) + " - loop" + format.extension));
    const std::vector<unsigned char> intro_file = read_file(parts / (title_of(1) + " - intro" + format.extension));
    if (wav) {
      // The smpl chunk is 68 bytes: 8 of chunk header, 36 of fixed fields and 24 for a single
      // loop. This must be an ASSERT, because the reads below go up to 60 bytes past the samples.
      ASSERT_EQ(loop_file.size(), 44 + loop.size() + 68);
      const unsigned char* smpl = &loop_file[44 + loop.size()];
      EXPECT_EQ(std::string(smpl, smpl + 4), "smpl");
      // The loop's record begins 44 bytes into the chunk, with its first frame 8 bytes further on
      // and its last frame at 56.
      EXPECT_EQ(load_u32(smpl + 52), 0u);
      // The last frame is inclusive, hence the minus one: a loop of 176400 bytes is 44100 frames
      // and ends at frame 44099.
      EXPECT_EQ(load_u32(smpl + 56), loop.size() / 4 - 1);
      EXPECT_EQ(intro_file.size(), 44 + intro.size());
    } else {
      // The tags give a start and a length, not a last frame, so here nothing is subtracted.
      EXPECT_EQ(command_output("metaflac --show-tag=LOOPSTART --show-tag=LOOPLENGTH --show-tag=TITLE " +
                               shell_quoted(parts / (title_of(1) + " - loop.flac"))),
                "LOOPSTART=0\nLOOPLENGTH=" + std::to_string(loop.size() / 4) + "\nTITLE=" + title_of(1) + " - loop\n");
      // LOOPSTART is asked for as well, so that a title alone in the answer proves the tag absent.
      EXPECT_EQ(command_output("metaflac --show-tag=LOOPSTART --show-tag=TITLE " +
                               shell_quoted(parts / (title_of(1) + " - intro.flac"))),
                "TITLE=" + title_of(1) + " - intro\n");
    }
  }
}

// Lossy files are gapless: each part decodes to exactly its own length
// (Opus, resampled from 48 kHz, within a frame).
TEST(SplitOutput, LossyPartsDecodeToTheirOwnLengths) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("ffmpeg");
  scratch_dir dir;
  link_music_archive(dir);
  const reference_track& t = REFERENCE_TRACKS[0];
  for (const built_format& lossy : built_formats_where([](const built_format& f) { return f.lossy; })) {
    const char* format = lossy.name;
    const char* extension = lossy.extension;
    SCOPED_TRACE(format);
    const fs::path out = dir / format;
    const process_result result = run_loopcut(dir.path, {"T1", "--split", "-o", out.string(), std::string("--format=") + format});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    // Kept as signed frame counts, so that a part that comes out too short gives a negative
    // difference for std::abs.
    const int64_t intro = decoded(out / (title_of(1) + " - intro" + extension)).size() / 4;
    const int64_t loop = decoded(out / (title_of(1) + " - loop" + extension)).size() / 4;
    // A length at 44.1 kHz is seldom whole at 48 kHz: 44101 frames would be 48001.09, so the way
    // back may be one frame off.
    const int64_t slack = std::string(format) == "opus" ? 1 : 0;
    EXPECT_LE(std::abs(intro - (t.loop_start - t.start) / 4), slack);
    EXPECT_LE(std::abs(loop - (t.loop_end - t.loop_start) / 4), slack);
  }
}

// The fewest passes that reach the length, ten where none does, with the
// fade counted: each file's samples are that many passes' worth.
TEST(SplitOutput, ALengthGivesEachTrackTheFewestPassesThatReachIt) {
  scratch_dir dir;
  link_full_archive(dir);
  struct length_case {
    std::string length;
    int fade;
    int64_t frames;
  };
  // The frames are the length at 44100 a second. 245.25 seconds is taken as 245250 milliseconds
  // times 44.1, in integers: 10815525 frames exactly.
  const length_case cases[] = {{"3:00", 0, 180 * 44100}, {"245.25", -10, 245250 * 441 / 10}, {"1:00:00", 0, 3600 * 44100}};
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::string> args = {"T8-9", "--length=" + c.length, "-o", "out"};
    // The table holds the fade as the summary line prints it, negative for a fade-out, while the
    // argument takes it positive: -10 becomes F10.
    if (c.fade != 0) args.push_back("F" + std::to_string(-c.fade));
    const process_result result = run_loopcut(dir.path, args);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    // Ten passes of track 9 are 5:16.057, of track 8 19:45.361: an hour is told.
    const std::string warning =
        c.length == "1:00:00" ? "warning: tracks 8-9 last at most 19:45.361 with 10 passes, the most: shorter than "
                                "--length=1:00:00\n"
                              : "";
    // The warning is empty for the lengths that can be reached, so "Create " must follow the
    // summary at once and a needless warning fails the test.
    EXPECT_TRUE(result.out.starts_with("track=8-9 , length=" + c.length + " , fade=" + std::to_string(c.fade) +
                                       " , fade pattern=0\n" + warning + "Create "))
        << result.out;
    for (int n = 8; n <= 9; ++n) {
      const reference_track& t = REFERENCE_TRACKS[n - 1];
      const int64_t intro = (t.loop_start - t.start) / 4;
      const int64_t loop = (t.loop_end - t.loop_start) / 4;
      // The fade adds its own time after the last pass: -10 gives 441000 frames.
      const int64_t tail = -c.fade * int64_t{44100};
      // Counts up from one pass, the least a file can have. With an intro of 10 seconds and a loop
      // of 30, a length of 180 needs six: five reach only 160, six reach 190. For the hour the
      // limit of ten ends the count while the length is still short.
      int passes = 1;
      while (passes < 10 && intro + passes * loop + tail < c.frames) ++passes;
      EXPECT_EQ(wav_samples(dir / "out" / track_name(n)).size(), static_cast<size_t>(4 * (intro + passes * loop + tail)))
          << "track " << n << ", " << passes << " passes";
    }
  }
}

// The archive is in place for each case, so the refusal comes from the options alone.
TEST(SplitOutput, RefusalsTouchNothing) {
  // The bad durations fail for different reasons: 61 is no count of seconds after a minute, 0 is
  // not more than 0, and 1:5 has one digit where SS wants two.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--split", "F5"}, "a split track has no fade: option --split cannot be given with fN or FN\n"},
      {{"--split", "f5"}, "a split track has no fade: option --split cannot be given with fN or FN\n"},
      {{"--split", "--length=3:00"}, "options --split and --length cannot both be given\n"},
      {{"--length=3:61"}, "option --length needs a duration, M:SS or seconds, more than 0: 3:61\n"
                          "Try 'loopcut --help' for the options.\n"},
      {{"--length=0"}, "option --length needs a duration, M:SS or seconds, more than 0: 0\n"
                       "Try 'loopcut --help' for the options.\n"},
      {{"--length=1:5"}, "option --length needs a duration, M:SS or seconds, more than 0: 1:5\n"
                         "Try 'loopcut --help' for the options.\n"},
  };
  for (const auto& [args, message] : cases) {
    scratch_dir dir;
    link_full_archive(dir);
    const process_result result = run_loopcut(dir.path, args);
    // The whole output is compared, so a summary line printed before the refusal would fail too.
    EXPECT_EQ(result.out, message);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
  }
}

}  // namespace
