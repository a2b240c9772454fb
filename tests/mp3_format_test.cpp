// MP3 tags and the info frame through the real binary, read by ffprobe and
// mutagen-inspect: an ID3v2.4 tag of UTF-8 text frames, the loop in TXXX
// frames, in frames; LAME's info frame naming the settings.
#include <gtest/gtest.h>

#include <algorithm>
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

// The bytes after the last frame of the ID3v2.4 tag at the start of `bytes`,
// up to the end its header gives (sizes as 7-bit bytes), or -1 where any of
// them is not zero.
long long tag_padding(const std::vector<unsigned char>& bytes) {
  const auto syncsafe = [&](size_t at) {
    return static_cast<size_t>(bytes[at] << 21 | bytes[at + 1] << 14 | bytes[at + 2] << 7 | bytes[at + 3]);
  };
  if (bytes.size() < 10) return -1;
  const size_t end = std::min(bytes.size(), 10 + syncsafe(6));
  size_t at = 10;
  while (at + 10 <= end && bytes[at] != 0) at += 10 + syncsafe(at + 4);
  if (at > end || std::any_of(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end),
                              [](unsigned char b) { return b != 0; })) {
    return -1;
  }
  return static_cast<long long>(end - at);
}

// A tag editor finds 1024 bytes of padding after the frames, to grow into
// without moving the audio; with the loudness, also what its values are
// shorter than their stand-ins ("-6.80 dB" against "-99.99 dB", for the
// track and the album).
TEST(Mp3Format, TheTagLeavesPaddingForLaterEdits) {
  const std::pair<std::vector<std::string>, long long> cases[] = {
      {{"T2", "1", "--format=mp3", "--bitrate=64"}, 1024},
      {{"T2", "1", "--format=mp3", "--bitrate=64", "--album=Game", "--replaygain"}, 1026},
  };
  for (const auto& [args, padding] : cases) {
    scratch_dir dir;
    link_music_archive(dir);
    ASSERT_EQ(run_loopcut(dir.path, args).exit_status, 0);
    EXPECT_EQ(tag_padding(read_file(dir / (title_of(2) + ".mp3"))), padding) << args.back();
  }
}

// The common tags of a music library go into the frames that ID3v2.4 has for
// them, which mutagen names as written and ffprobe by their meaning where it
// knows one; only a tag with no frame of its own becomes TXXX.
TEST(Mp3Format, CommonTagsGoIntoTheirOwnFrames) {
  REQUIRE_PROGRAMS("mutagen-inspect", "ffprobe");
  struct frame_case {
    const char* option;
    const char* mutagen;  // the frame as mutagen-inspect lists it
    const char* ffprobe;  // and as ffprobe does
  };
  const frame_case cases[] = {
      {"--tag=composer=作曲者", "TCOM=作曲者 / Second", "TAG:composer=作曲者"},
      {"--tag=COMPOSER=Second", "TCOM=作曲者 / Second", "TAG:composer=作曲者"},  // one frame, two values
      {"--tag=DISCNUMBER=1", "TPOS=1/2", "TAG:disc=1/2"},
      {"--tag=DISCTOTAL=2", "TPOS=1/2", "TAG:disc=1/2"},
      {"--tag=LYRICIST=Ly", "TEXT=Ly", "TAG:TEXT=Ly"},
      {"--tag=CONDUCTOR=Co", "TPE3=Co", "TAG:performer=Co"},
      {"--tag=COPYRIGHT=(c) 1998", "TCOP=(c) 1998", "TAG:copyright=(c) 1998"},
      {"--tag=PUBLISHER=Pub", "TPUB=Pub", "TAG:publisher=Pub"},
      {"--tag=ISRC=JPXX09800001", "TSRC=JPXX09800001", "TAG:TSRC=JPXX09800001"},
      {"--tag=BPM=120", "TBPM=120", "TAG:TBPM=120"},
      {"--tag=ORIGINALDATE=1998-03-01", "TDOR=1998-03-01", "TAG:TDOR=1998-03-01"},
      {"--tag=ENCODEDBY=Me", "TENC=Me", "TAG:encoded_by=Me"},
      {"--tag=LYRICS=la la", "USLT==eng=la la", "TAG:lyrics-eng=la la"},
      {"--album-artist=Group", "TPE2=Group", "TAG:album_artist=Group"},
      {"--tag=ALBUMSORT=Sort", "TSOA=Sort", "TAG:album-sort=Sort"},
      {"--tag=VERSION=Arranged", "TXXX=VERSION=Arranged", "TAG:VERSION=Arranged"},
  };
  std::vector<std::string> args = {"T2", "1", "--format=mp3", "--bitrate=64"};
  for (const frame_case& c : cases) args.push_back(c.option);
  scratch_dir dir;
  link_music_archive(dir);
  ASSERT_EQ(run_loopcut(dir.path, args).exit_status, 0);
  const std::string file = "'" + (dir / (track_name(2).substr(0, track_name(2).size() - 4) + ".mp3")).string() + "'";
  const std::string inspected = command_output("mutagen-inspect " + file);
  const std::string probed = command_output("ffprobe -v error -show_entries format_tags -of default=nw=1 " + file);
  for (const frame_case& c : cases) {
    EXPECT_NE(inspected.find(std::string("\n") + c.mutagen + "\n"), std::string::npos) << c.option << "\n" << inspected;
    EXPECT_NE(probed.find(std::string(c.ffprobe) + "\n"), std::string::npos) << c.option << "\n" << probed;
  }
  // No TXXX frame beside VERSION's.
  EXPECT_EQ(inspected.find("TXXX="), inspected.rfind("TXXX=")) << inspected;
}

#endif

}  // namespace
