// Whole WAV files written by the real binary from the full-size synthetic
// archive, compared byte for byte with an expectation built from the archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "expected_wav.h"
#include "child_process.h"

namespace {

std::string compare_file(const std::filesystem::path& wav, const render_case& c) {
  return compare_output(wav, full_archive(), c.track, c.repeat, c.fade, c.pattern);
}

std::vector<std::string> arguments(const render_case& c) {
  std::vector<std::string> args = {"T" + std::to_string(c.track), std::to_string(c.repeat),
                                   "P" + std::to_string(c.pattern)};
  if (c.fade > 0) args.push_back("f" + std::to_string(c.fade));
  if (c.fade < 0) args.push_back("F" + std::to_string(-c.fade));
  return args;
}

class RenderOutput : public testing::TestWithParam<render_case> {};

TEST_P(RenderOutput, FileMatchesTheArchiveByteForByte) {
  const render_case c = GetParam();
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result = run_loopcut(dir.path, arguments(c));
  EXPECT_EQ(result.out, summary_line(c.track, c.track, c.repeat, c.fade, c.pattern) + create_line(c.track));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", track_name(c.track)}));
  EXPECT_EQ(compare_file(dir / track_name(c.track), c), "");
}

std::string case_name(const testing::TestParamInfo<render_case>& info) {
  const render_case& c = info.param;
  return "track" + std::to_string(c.track) + "_repeat" + std::to_string(c.repeat) + "_fade" +
         (c.fade < 0 ? "minus" + std::to_string(-c.fade) : std::to_string(c.fade)) + "_pattern" +
         std::to_string(c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, RenderOutput,
    testing::Values(
        render_case{1, 1, 0, 0}, render_case{1, 2, 0, 0}, render_case{1, 1, 5, 0}, render_case{1, 2, 5, 1},
        render_case{1, 1, -5, 2}, render_case{1, 2, -5, 3},
        // No intro: the tail starts at the track's first byte.
        render_case{2, 1, 0, 0}, render_case{2, 2, 0, 0}, render_case{2, 1, -3, 1}, render_case{2, 2, -3, 3},
        // The loop of track 9 is shorter than 24 seconds: long fades reach back
        // into the first pass, long tails go round the loop.
        render_case{9, 2, 23, 2}, render_case{9, 1, 30, 3}, render_case{9, 2, 30, 0}, render_case{9, 3, 30, 1},
        render_case{9, 2, -30, 1}, render_case{9, 1, -24, 2},
        render_case{31, 1, 0, 0}, render_case{31, 1, 1, 3},
        // The largest file the options allow.
        render_case{7, 10, -30, 2}),
    case_name);

TEST(RenderOutput, DefaultRunWritesAllTracksComplete) {
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result = run_loopcut(dir.path, {});
  std::string expected_out = summary_line(1, 31, 2, 0, 0);
  std::vector<std::string> expected_files = {"music.dat"};
  for (int n = 1; n <= 31; ++n) {
    expected_out += create_line(n);
    expected_files.push_back(track_name(n));
  }
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  ASSERT_EQ(list_dir(dir.path), expected_files);
  for (int n = 1; n <= 31; ++n) EXPECT_EQ(compare_file(dir / track_name(n), {n, 2, 0, 0}), "") << "track " << n;
}

}  // namespace
