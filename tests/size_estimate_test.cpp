// The room check of the lossy formats, through the real binary: what --list
// prints as "about" against what the files of the same run take, on white
// noise (the test archive's frames) and on tones with noise (the music-like
// archive), at settings across each format's range; and a disk that fills
// anyway, which ends the run as a full disk always does.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

// The estimate's promise: within this factor of what the files take, either way.
constexpr double MOST_APART = 1.5;

// Tracks 1 and 2, the music-like archive's, once through the loop.
const std::vector<std::string> RUN = {"T1-2", "1"};

// The total that `--list` prints for `args` (the first of its sizes), and its
// size columns' headings.
struct listed_total {
  int64_t bytes = -1;
  std::string heading;
};

listed_total list_total(const std::vector<std::string>& args) {
  scratch_dir dir;
  std::vector<std::string> listing = args;
  listing.push_back("--list");
  const process_result result = run_loopcut(dir.path, listing);
  listed_total total;
  const std::string& out = result.out;
  const size_t last = out.rfind("\ntotal ");
  if (result.exit_status != 0 || last == std::string::npos) return total;
  const size_t length_end = out.find_first_not_of(' ', out.find(' ', out.find_first_not_of(' ', last + 7)));
  total.bytes = std::stoll(out.substr(length_end));
  // "track  intro  loop  length  HEADINGS  file": the size columns' headings, aligned to the right.
  const std::string first_line = out.substr(0, out.find('\n'));
  for (const char* heading : {" bytes", " about     at most", " at most"}) {
    if (total.heading.empty() && first_line.ends_with(std::string(heading) + "  file")) total.heading = heading + 1;
  }
  return total;
}

#if LOOPCUT_HAS_VORBIS || LOOPCUT_HAS_OPUS || LOOPCUT_HAS_MP3
// What the run's files take on the archive that `link` puts in place.
int64_t written_total(const std::vector<std::string>& args, void (*link)(const scratch_dir&)) {
  scratch_dir dir;
  link(dir);
  const process_result result = run_loopcut(dir.path, args);
  if (result.exit_status != 0) return -1;
  int64_t total = 0;
  for (const std::string& name : list_dir(dir.path)) {
    if (name != "music.dat") total += static_cast<int64_t>(fs::file_size(dir / name));
  }
  return total;
}

void expect_estimates_hold(const char* format, const std::vector<std::string>& settings) {
  for (const std::string& setting : settings) {
    std::vector<std::string> args = RUN;
    args.push_back(std::string("--format=") + format);
    if (!setting.empty()) args.push_back(setting);
    SCOPED_TRACE(format + (" " + setting));
    const listed_total about = list_total(args);
    EXPECT_EQ(about.heading, "about     at most");  // and the bound beside it
    ASSERT_GT(about.bytes, 0);
    const int64_t noise = written_total(args, link_full_archive);
    const int64_t music = written_total(args, link_music_archive);
    ASSERT_GT(noise, 0);
    ASSERT_GT(music, 0);
    for (const int64_t real : {noise, music}) {
      EXPECT_LE(static_cast<double>(about.bytes), MOST_APART * static_cast<double>(real))
          << "estimate " << about.bytes << ", noise " << noise << ", tones " << music;
      EXPECT_GE(MOST_APART * static_cast<double>(about.bytes), static_cast<double>(real))
          << "estimate " << about.bytes << ", noise " << noise << ", tones " << music;
    }
  }
}
#endif

#if LOOPCUT_HAS_VORBIS
TEST(SizeEstimate, OggVorbisAtEveryQuality) {
  SKIP_ENCODING_UNDER_EMULATOR();
  std::vector<std::string> settings;
  for (int q = -1; q <= 10; ++q) settings.push_back("--quality=" + std::to_string(q));
  expect_estimates_hold("ogg", settings);
}
#endif

#if LOOPCUT_HAS_OPUS
// The bitrates measured for the estimate's table, and some between them.
TEST(SizeEstimate, OpusFromTheLeastBitrateToTheMost) {
  SKIP_ENCODING_UNDER_EMULATOR();
  expect_estimates_hold("opus", {"--bitrate=6", "--bitrate=7", "--bitrate=20", "--bitrate=22", "--bitrate=24",
                                 "--bitrate=28", "--bitrate=64", "--bitrate=100", "", "--bitrate=170",
                                 "--bitrate=300", "--bitrate=400", "--bitrate=510"});
}
#endif

#if LOOPCUT_HAS_MP3
TEST(SizeEstimate, Mp3AtEveryQualityAndBitrates) {
  SKIP_ENCODING_UNDER_EMULATOR();
  std::vector<std::string> settings;
  for (int q = 0; q <= 9; ++q) settings.push_back("--quality=" + std::to_string(q));
  settings.insert(settings.end(), {"--bitrate=64", "--bitrate=192", "--bitrate=320"});
  expect_estimates_hold("mp3", settings);
}
#endif

// The lossless formats keep what they had: WAV its exact size, FLAC its
// bound, which white noise comes within 3.3 % of.
TEST(SizeEstimate, LosslessFormatsKeepTheirSizes) {
  EXPECT_EQ(list_total({"T1-2", "1"}).heading, "bytes");
#if LOOPCUT_HAS_FLAC
  EXPECT_EQ(list_total({"T1-2", "1", "--format=flac"}).heading, "at most");
#endif
}

#if LOOPCUT_HAS_VORBIS
// A file system of `bytes` of its own, mounted for the test (root only).
struct sized_file_system {
  scratch_dir dir;
  bool mounted = false;
  explicit sized_file_system(int64_t bytes) {
    mounted = mount("none", dir.path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes) + ",mode=0755").c_str()) == 0;
  }
  ~sized_file_system() {
    if (mounted) umount(dir.path.c_str());
  }
};

// Noise takes more than the estimate, made for noise and music alike: on a
// disk with room for the estimate and not for the file, the run goes ahead,
// and the full disk ends it with nothing half-written and the old file kept.
TEST(SizeEstimate, ADiskThatFillsAnywayEndsTheRunAsAFullDiskDoes) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const std::vector<std::string> args = {"T1", "1", "--format=ogg"};
  const listed_total about = list_total(args);
  ASSERT_GT(about.bytes, 0);
  const std::vector<unsigned char> old_file(64 * 1024, 'x');
  // The old file, the estimate, and a little for the folder and the archive's link.
  sized_file_system small(static_cast<int64_t>(old_file.size()) + about.bytes + 256 * 1024);
  if (!small.mounted) {
    if (running_under_ci()) FAIL() << "cannot mount a tmpfs, and CI runs as root";
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const scratch_dir& dir = small.dir;
  link_full_archive(dir);
  const std::string name = track_name(1).substr(0, track_name(1).size() - 4) + ".ogg";
  write_file(dir / name, old_file);
  const process_result result = run_loopcut(dir.path, args);
  EXPECT_EQ(result.out, summary_line(1, 1, 1, 0, 0) + "Create " + name + " ...\ncannot write " + name +
                            ": No space left on device\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", name}));
  EXPECT_EQ(read_file(dir / name), old_file);
  // What the file takes: more than the room, so the test tests what it says.
  EXPECT_GT(written_total(args, link_full_archive), about.bytes + 256 * 1024);
}
#endif

}  // namespace
