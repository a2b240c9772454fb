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

#endif

}  // namespace
