// MP3 tags and the info frame through the real binary, read by ffprobe and
// mutagen-inspect: an ID3v2.4 tag of UTF-8 text frames, the loop in TXXX
// frames, in frames; LAME's info frame naming the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

#if LOOPCUT_HAS_MP3

TEST(Mp3Format, Id3v2TagsAndTheInfoFrame) {
  REQUIRE_PROGRAMS("mutagen-inspect", "ffprobe");
  scratch_dir dir;
  link_music_archive(dir);
  ASSERT_EQ(run_loopcut(dir.path, {"T1", "1", "--format=mp3", "--loop-points", "--quality=4"}).exit_status, 0);
  const std::string title = track_name(1).substr(0, track_name(1).size() - 4);
  const fs::path file = dir / (title + ".mp3");
  const std::vector<unsigned char> bytes = read_file(file);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("ID3\x04", 4));  // version 2.4
  const std::string inspected = command_output("mutagen-inspect '" + file.string() + "'");
  EXPECT_NE(inspected.find("(VBR, LAME 3.100.0+, -V 4), 44100 Hz, 2 chn"), std::string::npos) << inspected;
  EXPECT_NE(inspected.find("TIT2=" + title +
                           "\nTRCK=1/31\nTSSE=loopcut " LOOPCUT_VERSION
                           "\nTXXX=LOOPLENGTH=4614814\nTXXX=LOOPSTART=1253274\n"),
            std::string::npos)
      << inspected;
  EXPECT_EQ(command_output("ffprobe -v error -show_entries format_tags=title,track,LOOPSTART,LOOPLENGTH -of "
                           "default=noprint_wrappers=1 '" +
                           file.string() + "'"),
            "TAG:LOOPSTART=1253274\nTAG:LOOPLENGTH=4614814\nTAG:title=" + title + "\nTAG:track=1/31\n");

  scratch_dir cbr;
  link_music_archive(cbr);
  ASSERT_EQ(run_loopcut(cbr.path, {"T2", "1", "--format=mp3", "--bitrate=96"}).exit_status, 0);
  const std::string name = track_name(2).substr(0, track_name(2).size() - 4) + ".mp3";
  const std::string cbr_inspected = command_output("mutagen-inspect '" + (cbr / name).string() + "'");
  EXPECT_NE(cbr_inspected.find("MPEG 1 layer 3, 96000 bps (CBR"), std::string::npos) << cbr_inspected;
  EXPECT_EQ(cbr_inspected.find("TXXX"), std::string::npos) << cbr_inspected;
}

#endif

}  // namespace
