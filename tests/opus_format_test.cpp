// Opus tags through the real binary, read by opusinfo and ffprobe: the
// loop's tags first, in samples of the 48 kHz stream, rounded to the nearest.
#include <gtest/gtest.h>

#include <string>

#include "archive_dir.h"
#include "child_process.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

#if LOOPCUT_HAS_OPUS

TEST(OpusFormat, TagsWithTheLoopFirstIn48KilohertzSamples) {
  REQUIRE_PROGRAMS("opusinfo", "ffprobe");
  scratch_dir dir;
  link_music_archive(dir);
  ASSERT_EQ(run_loopcut(dir.path, {"T1", "1", "--format=opus", "--loop-points", "--bitrate=32"}).exit_status, 0);
  const std::string title = track_name(1).substr(0, track_name(1).size() - 4);
  const fs::path file = dir / (title + ".opus");
  // Track 1's loop runs from frame 1253274 to frame 5868088 (not included):
  // at 48 kHz 1364107.76 and 6387034.56, to the nearest 1364108 and 6387035.
  const std::string info = command_output("opusinfo '" + file.string() + "'");
  const std::string comments = "\tLOOPSTART=1364108\n\tLOOPLENGTH=5022927\n\tTITLE=" + title +
                               "\n\tTRACKNUMBER=1\n\tTRACKTOTAL=31\n\tENCODER=loopcut " LOOPCUT_VERSION "\n";
  EXPECT_NE(info.find("User comments section follows...\n" + comments + "Opus stream 1:\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Original sample rate: 44100 Hz"), std::string::npos) << info;
  EXPECT_EQ(command_output("ffprobe -v error -show_entries stream_tags=title,track -of default=noprint_wrappers=1 '" +
                           file.string() + "'"),
            "TAG:TITLE=" + title + "\nTAG:track=1\n");
}

// The loop's length in the stream is its rounded end less its rounded
// start, which is not always its own length rounded: on these tracks it is
// one sample more or less. The listing gives the same.
TEST(OpusFormat, TheLoopsLengthIsItsRoundedEndLessItsRoundedStart) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("opusinfo", "ffprobe");
  struct loop_case {
    int track;
    const char* start;   // LOOPSTART
    const char* length;  // LOOPLENGTH
  };
  const loop_case cases[] = {
      // Track 31: intro 331057 frames, loop 1984504. At 48 kHz the start is
      // 360334.15, to the nearest 360334, the end 2520338.50 (2315561 * 160
      // / 147 = 2520338.503...), 2520339: 2160005, where the length alone,
      // 2160004.35, would round to 2160004.
      {31, "360334", "2160005"},
      // Track 13: intro 634426 frames, loop 4130527: 690531.70 and 5186343.40
      // round to 690532 and 5186343, 4495811 apart; 4495811.70 alone would
      // round to 4495812.
      {13, "690532", "4495811"},
  };
  scratch_dir dir;
  link_full_archive(dir);
  for (const loop_case& c : cases) {
    SCOPED_TRACE(c.track);
    const std::string track = "T" + std::to_string(c.track);
    ASSERT_EQ(run_loopcut(dir.path, {track, "1", "--format=opus", "--loop-points", "--bitrate=32"}).exit_status, 0);
    const std::string name = track_name(c.track);
    const fs::path file = dir / (name.substr(0, name.size() - 4) + ".opus");
    const std::string info = command_output("opusinfo '" + file.string() + "'");
    EXPECT_NE(info.find(std::string("\tLOOPSTART=") + c.start + "\n\tLOOPLENGTH=" + c.length + "\n"), std::string::npos)
        << info;
    EXPECT_EQ(command_output("ffprobe -v error -show_entries stream_tags=LOOPSTART,LOOPLENGTH -of "
                             "default=noprint_wrappers=1 '" + file.string() + "'"),
              std::string("TAG:LOOPSTART=") + c.start + "\nTAG:LOOPLENGTH=" + c.length + "\n");
    const std::string listing =
        run_loopcut(dir.path, {track, "1", "--format=opus", "--loop-points", "--list=json"}).out;
    EXPECT_NE(listing.find(std::string("\"stream_loop_start\": ") + c.start + ", \"stream_loop_length\": " + c.length +
                           ","),
              std::string::npos)
        << listing;
  }
}

#endif

}  // namespace
