// FLAC output through the real binary: every file decoded by the reference
// decoder (flac -d) and compared with the data of the WAV file that a plain
// run writes with the same options.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "refusal_cases.h"
#include "required_programs.h"
#include "shared/little_endian.h"

namespace {

namespace fs = std::filesystem;

#if LOOPCUT_HAS_FLAC


std::string flac_name(int n) { return title_of(n) + ".flac"; }

// The samples of a FLAC file, as 16-bit little-endian PCM, by the reference decoder.
std::vector<unsigned char> decoded(const fs::path& flac) {
  const std::string samples =
      command_output("flac -d -s --force-raw-format --endian=little --sign=signed -c '" + flac.string() + "'");
  return {samples.begin(), samples.end()};
}

// The audio data of a WAV file that a plain run wrote.
std::vector<unsigned char> wav_data(const fs::path& wav) {
  std::vector<unsigned char> bytes = read_file(wav);
  bytes.erase(bytes.begin(), bytes.begin() + 44);
  return bytes;
}

// Decodes each FLAC file and compares its samples with the WAV file's data,
// several at once; returns the 1-based numbers of the tracks that differ.
std::vector<int> tracks_that_differ(const fs::path& flac_dir, const fs::path& wav_dir, const std::vector<int>& tracks) {
  std::vector<int> differ;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t k = next++; k < tracks.size(); k = next++) {
        const int n = tracks[k];
        if (decoded(flac_dir / flac_name(n)) != wav_data(wav_dir / track_name(n))) {
          const std::lock_guard<std::mutex> lock(mutex);
          differ.push_back(n);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(differ.begin(), differ.end());
  return differ;
}

class FlacDecodes : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FlacDecodes, ToTheWavFilesSamples) {
  REQUIRE_PROGRAMS("flac");
  const std::vector<std::string>& options = GetParam();
  // Under an emulator a gigabyte takes minutes to encode; there the smaller
  // runs, and the comparison with the native build, cover the same code.
  if (under_emulator() && (options.empty() || options[0] == "10")) {
    GTEST_SKIP() << "too large to encode under an emulator";
  }
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, options).exit_status, 0);
  scratch_dir flac;
  link_full_archive(flac);
  std::vector<std::string> args = options;
  args.push_back("--format=flac");
  const process_result result = run_loopcut(flac.path, args);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  std::vector<int> tracks;
  for (int n = 1; n <= 31; ++n) {
    if (fs::exists(plain / track_name(n))) tracks.push_back(n);
  }
  EXPECT_EQ(tracks_that_differ(flac.path, plain.path, tracks), std::vector<int>{});
  EXPECT_EQ(list_dir(flac.path).size(), tracks.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Runs, FlacDecodes,
                         testing::Values(std::vector<std::string>{},                        // every track, two passes
                                         std::vector<std::string>{"T1", "1", "f5", "P1"},   // a fade in the last pass
                                         std::vector<std::string>{"T2", "2", "F3", "P3"},   // a tail
                                         std::vector<std::string>{"T9", "2", "f30", "P2"},  // reaching back a pass
                                         std::vector<std::string>{"T9", "1", "F24", "P0"},  // round the loop
                                         std::vector<std::string>{"10", "F30", "T7"}));     // the largest file

TEST(FlacOutput, TagsAndLoopPoints) {
  REQUIRE_PROGRAMS("metaflac");
  scratch_dir dir;
  link_full_archive(dir);
  ASSERT_EQ(run_loopcut(dir.path, {"T1", "1", "--format=flac", "--loop-points", "--flac-level=0"}).exit_status, 0);
  const fs::path file = dir / flac_name(1);
  // Track 1: intro 5013096 bytes, loop 18459256 bytes. The loop comes first,
  // as in Ogg Vorbis and Opus, for an engine that reads only the first tags.
  EXPECT_EQ(command_output("metaflac --export-tags-to=- '" + file.string() + "'"),
            "LOOPSTART=1253274\nLOOPLENGTH=4614814\nTITLE=" + title_of(1) +
                "\nTRACKNUMBER=1\nTRACKTOTAL=31\nENCODER=loopcut " LOOPCUT_VERSION "\n");
  // The total is known before the first frame, and the seek table is filled in.
  EXPECT_EQ(command_output("metaflac --show-total-samples '" + file.string() + "'"), "5868088\n");
  const std::string seek_table = command_output("metaflac --list --block-type=SEEKTABLE '" + file.string() + "'");
  EXPECT_NE(seek_table.find("seek points: 14"), std::string::npos) << seek_table;
  EXPECT_EQ(seek_table.find("PLACEHOLDER"), std::string::npos) << seek_table;
}

TEST(FlacOutput, OneEncoderWritesTheSameBytesAsMany) {
  scratch_dir many;
  link_full_archive(many);
  ASSERT_EQ(run_loopcut(many.path, {"T27-31", "1", "F5", "--format=flac", "--jobs=5"}).exit_status, 0);
  scratch_dir one;
  link_full_archive(one);
  const process_result result = run_loopcut(one.path, {"T27-31", "1", "F5", "--format=flac", "--jobs=1"});
  std::string expected = summary_line(27, 31, 1, -5, 0);
  for (int n = 27; n <= 31; ++n) expected += "Create " + flac_name(n) + " ...\n";
  EXPECT_EQ(result.out, expected);
  for (int n = 27; n <= 31; ++n) EXPECT_EQ(read_file(one / flac_name(n)), read_file(many / flac_name(n))) << n;
}

// A file-size limit of 30 MB stops track 7 (33.9 MB of samples that do not
// compress) while later, smaller tracks may already be encoded: only the
// tracks before it are put in place.
TEST(FlacOutput, AFailureInAParallelRunKeepsTheTracksBeforeItAndNothingAfter) {
  REQUIRE_PROGRAMS("flac");
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, {"T1-6", "1"}).exit_status, 0);
  scratch_dir dir;
  link_full_archive(dir);
  write_file(dir / flac_name(7), {'o', 'l', 'd'});
  process_limits size_limit;
  size_limit.file_size = 30000000;
  const process_result result = run_loopcut(dir.path, {"1", "--format=flac", "--jobs=4"}, size_limit);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  const std::string failure = "cannot write " + flac_name(7) + ": File too large\n";
  ASSERT_GE(result.out.size(), failure.size());
  EXPECT_EQ(result.out.substr(result.out.size() - failure.size()), failure) << result.out;
  // The Create lines come in track order, up to where the run stopped.
  std::string creates = summary_line(1, 31, 1, 0, 0);
  for (int n = 1; n <= 31 && creates.size() < result.out.size() - failure.size(); ++n) {
    creates += "Create " + flac_name(n) + " ...\n";
  }
  EXPECT_EQ(creates + failure, result.out);
  std::vector<std::string> expected_files = {"music.dat"};
  for (int n = 1; n <= 7; ++n) expected_files.push_back(flac_name(n));
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(list_dir(dir.path), expected_files);
  EXPECT_EQ(read_file(dir / flac_name(7)), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(tracks_that_differ(dir.path, plain.path, {1, 2, 3, 4, 5, 6}), std::vector<int>{});
}

// Noise that makes libFLAC's loose stereo choice (levels 1 and 4) store a
// side channel of 17 bits a sample: every period that libFLAC's choice lasts
// (15 blocks of 1152 frames, 4 of 4096) begins with a block where the right
// channel is the left plus a little, so that mid and side win there, and goes
// on with independent noise, which they then store in 33 bits a frame.
std::vector<unsigned char> hostile_noise(int32_t bytes) {
  std::vector<unsigned char> data(static_cast<size_t>(bytes));
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const int32_t frames = bytes / 4;
  for (int32_t i = 0; i < frames; ++i) {
    const auto left = static_cast<int16_t>(next());
    int32_t right = static_cast<int16_t>(next());
    if (i % 17280 < 1152 || i % 16384 < 4096) {
      right = std::clamp(left + static_cast<int32_t>(next() % 16384) - 8192, -32768, 32767);
    }
    store_i16(&data[4 * static_cast<size_t>(i)], left);
    store_i16(&data[4 * static_cast<size_t>(i) + 2], static_cast<int16_t>(right));
  }
  return data;
}

// The room check and the listing trust the bound: at every level, on the
// worst input known, no file may pass it.
TEST(FlacOutput, NoFileIsLargerThanItsBoundAtAnyLevel) {
  if (under_emulator()) GTEST_SKIP() << "too slow to encode nine times under an emulator";
  constexpr int32_t TRACK_1_BYTES = 23472352;
  scratch_dir noise;
  write_file(noise / "music.dat", hostile_noise(TRACK_1_BYTES));
  std::vector<std::unique_ptr<scratch_dir>> dirs;
  std::vector<running_process> runs;
  for (int level = 0; level <= 8; ++level) {
    dirs.push_back(std::make_unique<scratch_dir>());
    fs::create_symlink(noise / "music.dat", *dirs.back() / "music.dat");
    runs.push_back(start_loopcut(dirs.back()->path, {"T1", "1", "--format=flac", "--flac-level=" + std::to_string(level)}));
  }
  for (int level = 0; level <= 8; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    ASSERT_EQ(wait_for(runs[static_cast<size_t>(level)]).exit_status, 0);
    const process_result listed =
        run_loopcut(noise.path, {"--list", "T1", "1", "--format=flac", "--flac-level=" + std::to_string(level)});
    const std::string row = "    1  0:28.419   1:44.644   2:13.063   ";
    const size_t at = listed.out.find(row);
    ASSERT_NE(at, std::string::npos) << listed.out;
    const long long bound = std::stoll(listed.out.substr(at + row.size(), 12));
    const auto size = static_cast<long long>(fs::file_size(*dirs[static_cast<size_t>(level)] / flac_name(1)));
    EXPECT_LE(size, bound);
    // The noise does its job: where the loose choice is made, the file is
    // larger than its samples stored as they are.
    if (level == 1 || level == 4) {
      EXPECT_GT(size, TRACK_1_BYTES) << "the noise no longer misleads libFLAC";
    }
  }
}

TEST(FlacOutput, ListingAndRefusals) {
  scratch_dir dir;
  process_result result = run_loopcut(dir.path, {"--list", "T2", "--format=flac", "--jobs=00004"});
  EXPECT_NE(result.out.find("  " + flac_name(2) + "\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.exit_status, 0);
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--format=aiff"}, "unknown format: aiff (" + known_formats() + ")\nTry 'loopcut --help' for the options.\n"},
      {{"--format=flac", "--flac-level=9"}, "flac level must be 0-8\n"},
      {{"--format=flac", "--flac-level=x"}, "flac level must be 0-8\n"},
      {{"--flac-level=5"}, "option --flac-level applies to flac, not wav\n"},
      {{"--jobs=0"}, "jobs must be 1-64\n"},
      {{"--jobs", "65"}, "jobs must be 1-64\n"},
      {{"--jobs=00065"}, "jobs must be 1-64\n"},
  };
  for (const auto& [args, message] : refusals) {
    result = run_loopcut(dir.path, args);
    EXPECT_EQ(result.out, message) << quoted(args);
    EXPECT_EQ(result.exit_status, 2) << quoted(args);
  }
  EXPECT_TRUE(list_dir(dir.path).empty());
}

#else

TEST(FlacOutput, IsRefusedWhenBuiltWithoutIt) {
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result = run_loopcut(dir.path, {"--format=flac"});
  EXPECT_EQ(result.out, "this loopcut was built without FLAC support: --format=flac is not available\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

#endif

}  // namespace
