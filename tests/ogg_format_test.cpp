// Ogg Vorbis tags through the real binary, read by vorbiscomment and ffprobe:
// the loop's tags come first, in frames, in a short comment header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

#if LOOPCUT_HAS_VORBIS

std::string ogg_name(int n) {
  const std::string name = track_name(n);
  return name.substr(0, name.size() - 4) + ".ogg";
}

TEST(OggFormat, TagsWithTheLoopFirstInAShortHeader) {
  REQUIRE_PROGRAMS("vorbiscomment", "ffprobe");
  scratch_dir dir;
  link_music_archive(dir);
  ASSERT_EQ(run_loopcut(dir.path, {"T1", "1", "--format=ogg", "--loop-points", "--quality=0"}).exit_status, 0);
  const fs::path file = dir / ogg_name(1);
  const std::string title = track_name(1).substr(0, track_name(1).size() - 4);
  // Track 1: intro 5013096 bytes, loop 18459256 bytes.
  EXPECT_EQ(command_output("vorbiscomment -l '" + file.string() + "'"),
            "LOOPSTART=1253274\nLOOPLENGTH=4614814\nTITLE=" + title +
                "\nTRACKNUMBER=1\nTRACKTOTAL=31\nENCODER=loopcut " LOOPCUT_VERSION "\n");
  EXPECT_EQ(command_output("ffprobe -v error -show_entries stream_tags=title,track,LOOPSTART -of "
                           "default=noprint_wrappers=1 '" +
                           file.string() + "'"),
            "TAG:LOOPSTART=1253274\nTAG:TITLE=" + title + "\nTAG:track=1\n");
  // The identification page (58 bytes), the next page's header, the
  // comment header's start and libvorbis's vendor string: the loop follows.
  const std::vector<unsigned char> bytes = read_file(file);
  const std::string start(bytes.begin(), bytes.begin() + 512);
  EXPECT_LT(start.find("LOOPSTART=1253274"), 200u);
  EXPECT_NE(start.find("ENCODER=loopcut"), std::string::npos);

  scratch_dir plain;
  link_music_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, {"T2", "1", "--format=ogg"}).exit_status, 0);
  EXPECT_EQ(command_output("vorbiscomment -l '" + (plain / ogg_name(2)).string() + "'"),
            "TITLE=" + track_name(2).substr(0, track_name(2).size() - 4) +
                "\nTRACKNUMBER=2\nTRACKTOTAL=31\nENCODER=loopcut " LOOPCUT_VERSION "\n");
}

#endif

}  // namespace
