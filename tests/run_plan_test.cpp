#include "driver/run_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/run_memory.h"
#include "driver/run_room.h"
#include "formats/format_table.h"
#include "reference_tracks.h"
#include "refusal_cases.h"
#include "resolved_table.h"

using namespace loopcut;

namespace {

command_line parse(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = argv_for(args);
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

track_plan sized(int64_t size) {
  track_plan plan = {};
  plan.format = &WAV_FORMAT;
  plan.size = size;
  plan.estimate = size;
  return plan;
}

TEST(RunPlan, RoomCountsAReplacedFileOnlyWhenFilesArePutInPlaceOneAtATime) {
  struct room_case {
    std::vector<int64_t> sizes;
    std::vector<int64_t> freed;
    int64_t block;
    bool one_at_a_time;
    int64_t needed;
  };
  const room_case cases[] = {
      // The second file's old one comes back after it is in place: from the third on.
      {{100, 200, 300}, {0, 150, 0}, 1, true, 450},
      {{100, 200, 300}, {0, 150, 0}, 1, false, 600},
      // The peak is just before a rename, never after the room has come back.
      {{100, 200, 50}, {0, 150, 0}, 1, true, 300},
      {{100, 200, 50}, {150, 150, 150}, 1, true, 150},
      // Counted in whole blocks.
      {{1, 4096, 4097}, {0, 0, 0}, 4096, true, 4096 * 4},
      {{1, 4096, 4097}, {0, 0, 0}, 0, true, 1 + 4096 + 4097},
      {{}, {}, 4096, true, 0},
  };
  for (const room_case& c : cases) {
    run_plan plan = {&WAV_FORMAT, {}, {}, {}};
    for (const int64_t size : c.sizes) plan.tracks.push_back(sized(size));
    EXPECT_EQ(room_needed(plan, c.freed, c.block, c.one_at_a_time), c.needed)
        << testing::PrintToString(c.sizes) << " freed " << testing::PrintToString(c.freed) << " one at a time "
        << c.one_at_a_time;
  }
}

// The playlist is written once every file is in place: its room comes on
// top of what the files then hold, in whole blocks of its own.
TEST(RunPlan, ThePlaylistsRoomComesAfterEveryFileIsInPlace) {
  struct playlist_case {
    std::vector<int64_t> sizes;
    std::vector<int64_t> freed;
    int64_t block;
    bool one_at_a_time;
    std::string playlist;
    int64_t needed;
  };
  const playlist_case cases[] = {
      // Written at once: every file, then the playlist's 10 bytes.
      {{100, 200}, {0, 150}, 1, false, "#EXTM3U\nx\n", 310},
      // One at a time: 300 at the peak, 150 once the second's old file is
      // gone; the playlist fits in what came back.
      {{100, 200}, {0, 150}, 1, true, "#EXTM3U\nx\n", 300},
      // Nothing came back: the playlist after the peak.
      {{100, 200}, {0, 0}, 1, true, "#EXTM3U\nx\n", 310},
      // A block for the playlist too.
      {{100, 200}, {0, 0}, 4096, true, "#EXTM3U\nx\n", 3 * 4096},
      {{4096, 4096}, {4096, 4096}, 4096, true, std::string(4097, 'x'), 2 * 4096},
      {{4096, 4096}, {0, 0}, 4096, false, std::string(4097, 'x'), 4 * 4096},
  };
  for (const playlist_case& c : cases) {
    run_plan plan = {&WAV_FORMAT, {}, {}, {"playlist.m3u8", "playlist.m3u8", c.playlist}};
    for (const int64_t size : c.sizes) plan.tracks.push_back(sized(size));
    EXPECT_EQ(room_needed(plan, c.freed, c.block, c.one_at_a_time), c.needed)
        << testing::PrintToString(c.sizes) << " freed " << testing::PrintToString(c.freed) << " one at a time "
        << c.one_at_a_time << ", a playlist of " << c.playlist.size();
  }
}

TEST(RunPlan, OutputPathsJoinWithTheSystemsSeparator) {
  struct path_case {
    const char* dir;
    const char* path;
  };
  const path_case cases[] = {
      {"", "x.wav"},
      {"out/", "out/x.wav"},
      {"/", "/x.wav"},
#ifdef _WIN32
      {"out", "out\\x.wav"},
      {"Z:\\music\\out", "Z:\\music\\out\\x.wav"},
      {"out\\", "out\\x.wav"},
#else
      {"out", "out/x.wav"},
      {"out\\", "out\\/x.wav"},  // a backslash is part of a name here
#endif
  };
  for (const path_case& c : cases) EXPECT_EQ(output_path(c.dir, "x.wav"), c.path) << '"' << c.dir << '"';
}

TEST(RunPlan, WorkersOnlyWhereTheFormatIsWorthThemAndMoreThanOne) {
  struct worker_case {
    std::vector<std::string> args;
    int cores;
    int workers;
  };
  const worker_case cases[] = {
      {{}, 15, 0},                                  // WAV: copying is no work for the processor
      {{"--jobs=4"}, 15, 0},
#if LOOPCUT_HAS_FLAC
      {{"--format=flac"}, 15, 15},
      {{"--format=flac"}, 64, 64},                  // in pieces, more jobs than cores
      {{"--format=flac", "T7"}, 15, 15},            // one track on every core
      {{"--format=flac", "T31", "1"}, 64, 7},       // at most one per job: its 6 pieces and its MD5
      {{"--format=flac", "T31", "1", "--split"}, 64, 7},  // the intro whole, the loop's 5 pieces and MD5
      {{"--format=flac", "--jobs=4"}, 15, 4},
      {{"--format=flac", "--jobs=64", "T31", "1"}, 1, 7},
      {{"--format=flac"}, 1, 0},                    // one worker is the run's own thread
      {{"--format=flac", "--jobs=1"}, 15, 0},
      {{"--format=flac"}, 0, 0},                    // cores unknown
#endif
#if LOOPCUT_HAS_VORBIS
      {{"--format=ogg"}, 64, 31},                   // whole tracks: at most one per track
      {{"--format=ogg", "T7"}, 15, 0},
#endif
  };
  for (const worker_case& c : cases) {
    resolved_table();
    const command_line line = parse(c.args);
    EXPECT_EQ(planned_workers(plan_run(line, nullptr), line.jobs, c.cores), c.workers)
        << quoted(c.args) << c.cores << " cores";
  }
}

TEST(RunPlan, TracksTheirFilesAndWhatTheirEncodersAreTold) {
#ifdef _WIN32
  const std::string out = "out\\";
#else
  const std::string out = "out/";
#endif
  resolved_table();
  run_plan plan = plan_run(parse({"T1-2", "1", "F5", "-o", "out", "--loop-points"}), nullptr);
  ASSERT_EQ(plan.tracks.size(), 2u);
  EXPECT_EQ(plan.format, &WAV_FORMAT);
  const reference_track& first = REFERENCE_TRACKS[0];
  const track_plan& track = plan.tracks[0];
  EXPECT_EQ(track.index, 0);
  EXPECT_EQ(plan.paths[0], out + "始まりの朝.wav");
  EXPECT_EQ(track.encoding.data_bytes, first.loop_end - first.start + 5 * 176400);
  EXPECT_EQ(track.encoding.loop_start_frame, (first.loop_start - first.start) / 4);
  EXPECT_EQ(track.encoding.loop_frames, (first.loop_end - first.loop_start) / 4);
  EXPECT_TRUE(track.encoding.loop_points);
  EXPECT_TRUE(track.encoding.tags.empty());  // WAV files take none
  EXPECT_EQ(track.size, 44 + track.encoding.data_bytes + 68);  // the header and the smpl chunk
  EXPECT_EQ(plan.paths[1], out + "静かな森.wav");
  EXPECT_EQ(plan.tracks[1].index, 1);

#if LOOPCUT_HAS_FLAC
  plan = plan_run(parse({"T31", "--format=flac"}), nullptr);
  ASSERT_EQ(plan.tracks.size(), 1u);
  const track_plan& flac = plan.tracks[0];
  EXPECT_EQ(plan.paths[0], "タイトル画面.flac");
  EXPECT_EQ(flac.encoding.settings[find_setting(FLAC_FORMAT, "flac-level")], 5);  // the format's default
  const std::vector<std::pair<std::string, std::string>> tags = {{"TITLE", "タイトル画面"},
                                                                 {"TRACKNUMBER", "31"},
                                                                 {"TRACKTOTAL", "31"},
                                                                 {"ENCODER", "loopcut " LOOPCUT_VERSION}};
  ASSERT_EQ(flac.encoding.tags.size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(flac.encoding.tags[i].name, tags[i].first);
    EXPECT_EQ(flac.encoding.tags[i].value, tags[i].second);
  }
  // A FLAC file's room is a bound: above its samples stored as they are.
  EXPECT_GT(flac.size, 44 + flac.encoding.data_bytes);
  EXPECT_EQ(plan_run(parse({"T31", "--format=flac", "--flac-level=0"}), nullptr).tracks[0].encoding.settings[0], 0);
#endif
}

}  // namespace
