// The listings for programs, --list=json and --list=csv, read by python3's
// json and csv modules, against the track layout written out by hand; and
// the passes that --length chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "reference_tracks.h"
#include "refusal_cases.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

// Each file's record as one line, the fields in the listing's documented
// order, "-" for null (JSON) or empty (CSV); the totals as a last line.
constexpr const char* JSON_TO_LINES = R"(
import json, sys
d = json.load(sys.stdin)
keys = ["number", "title", "file", "part", "intro_frames", "loop_start_frame", "loop_frames", "stream_loop_start",
        "stream_loop_length", "passes", "fade", "fade_seconds", "frames", "seconds", "bytes"]
show = lambda v: "-" if v is None else (f"{v:.3f}" if isinstance(v, float) else str(v))
for f in d["files"]:
    assert sorted(f) == sorted(keys + ["estimated_bytes"]), sorted(f)
    # What the room check counts: the exact size, or more than nothing and no more than the bound.
    assert (f["estimated_bytes"] == f["bytes"]) if d["sizes_exact"] else (0 < f["estimated_bytes"] <= f["bytes"])
    print("|".join(show(f[k]) for k in keys))
t = d["total"]
print("total|%d|%d|%.3f|%d|%s|%d|%d|%d" % (t["files"], t["frames"], t["seconds"], t["bytes"], d["format"], d["rate"],
                                         d["archive_rate"], d["stream_rate"]))
)";

constexpr const char* CSV_TO_LINES = R"(
import csv, sys
rows = list(csv.DictReader(sys.stdin))
keys = ["number", "title", "file", "part", "intro_frames", "loop_start_frame", "loop_frames", "stream_loop_start",
        "stream_loop_length", "passes", "fade", "fade_seconds", "frames", "seconds", "bytes"]
t = rows[-1]
for r in rows[:-1]:
    assert (r["archive_rate"], r["stream_rate"]) == (t["archive_rate"], t["stream_rate"]), r
    print("|".join(r[k] if r[k] != "" else "-" for k in keys))
print("total|%s|%s|%s|%s|%s|%s|%s" % (t["number"], t["file"], t["frames"], t["bytes"], t["size"], t["archive_rate"],
                                      t["stream_rate"]))
)";

std::string listed(const scratch_dir& dir, const std::vector<std::string>& args, const char* script) {
  const process_result result = run_loopcut(dir.path, args);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  write_file(dir / "listing.txt", {result.out.begin(), result.out.end()});
  write_file(dir / "script.py", {script, script + std::char_traits<char>::length(script)});
  return command_output("python3 '" + (dir / "script.py").string() + "' < '" + (dir / "listing.txt").string() + "'");
}


// What a track's file holds, worked out from the layout.
struct expected_file {
  int number;
  std::string part;  // whole, intro, loop
  int64_t intro;
  int64_t loop_start;  // -1: none
  int64_t loop;
  int passes;
  int fade;            // seconds, negative for a tail
  int64_t frames;
};

int64_t whole_frames(const reference_track& t, int passes, int fade) {
  const int64_t intro = (t.loop_start - t.start) / 4;
  const int64_t loop = (t.loop_end - t.loop_start) / 4;
  return intro + passes * loop + (fade < 0 ? -fade * int64_t{44100} : 0);
}

std::string seconds(int64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / 44100);
  return text;
}

// The line JSON_TO_LINES prints for `f`, in `extension`, with `bytes` as
// listed (the WAV files' exact sizes are checked apart), and the 48 kHz
// values where `opus`.
std::string line_of(const expected_file& f, const std::string& extension, int64_t bytes, bool opus) {
  const std::string name = title_of(f.number) + (f.part == "whole" ? "" : " - " + f.part);
  auto at_48k = [](int64_t frames) { return (frames * 160 + 73) / 147; };
  std::string stream = "-|-";
  if (opus && f.loop_start >= 0) {
    stream = std::to_string(at_48k(f.loop_start)) + "|" + std::to_string(at_48k(f.loop_start + f.loop) - at_48k(f.loop_start));
  }
  const std::string fade = f.fade > 0 ? "last pass" : f.fade < 0 ? "tail" : "none";
  return std::to_string(f.number) + "|" + name + "|" + name + extension + "|" + f.part + "|" + std::to_string(f.intro) +
         "|" + (f.loop_start >= 0 ? std::to_string(f.loop_start) : "-") + "|" + std::to_string(f.loop) + "|" + stream +
         "|" + std::to_string(f.passes) + "|" + fade + "|" + std::to_string(std::abs(f.fade)) + "|" +
         std::to_string(f.frames) + "|" + seconds(f.frames) + "|" + std::to_string(bytes);
}

// The bytes each listed line gives, by its last field.
std::vector<int64_t> listed_bytes(const std::string& lines) {
  std::vector<int64_t> bytes;
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    if (!line.starts_with("total|")) bytes.push_back(std::stoll(line.substr(line.rfind('|') + 1)));
    at = end == std::string::npos ? lines.size() : end + 1;
  }
  return bytes;
}

struct listing_case {
  std::vector<std::string> args;
  std::string extension;
  int passes;
  int fade;
  bool split;
  int64_t length_frames;  // --length's, or 0
  bool loop_points;
};

TEST(Listing, JsonAndCsvHoldEveryFilesFramesAsTheLayoutGivesThem) {
  REQUIRE_PROGRAMS("python3");
  std::vector<listing_case> cases = {
      {{}, ".wav", 2, 0, false, 0, false},
      {{"3", "F10", "P2", "--loop-points"}, ".wav", 3, -10, false, 0, true},
      {{"--split"}, ".wav", 1, 0, true, 0, false},
      {{"--length=4:00", "f3"}, ".wav", 0, 3, false, 240 * 44100, false},
      {{"--length=150.5", "F8", "T5-9"}, ".wav", 0, -8, false, 6637050, false},
  };
#if LOOPCUT_HAS_OPUS
  cases.push_back({{"1", "f5", "--format=opus", "--loop-points"}, ".opus", 1, 5, false, 0, true});
#endif
#if LOOPCUT_HAS_FLAC
  cases.push_back({{"--split", "--format=flac"}, ".flac", 1, 0, true, 0, false});
#endif
  scratch_dir dir;
  for (const listing_case& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += arg + " ";
    SCOPED_TRACE(label);
    std::vector<std::string> json_args = c.args;
    json_args.push_back("--list=json");
    const std::string json = listed(dir, json_args, JSON_TO_LINES);
    std::vector<std::string> csv_args = c.args;
    csv_args.push_back("--list=csv");
    const std::string csv = listed(dir, csv_args, CSV_TO_LINES);
    const std::vector<int64_t> bytes = listed_bytes(json);
    std::vector<expected_file> files;
    const bool ranged = std::find(c.args.begin(), c.args.end(), "T5-9") != c.args.end();
    for (int n = ranged ? 5 : 1; n <= (ranged ? 9 : 31); ++n) {
      const reference_track& t = REFERENCE_TRACKS[n - 1];
      const int64_t intro = (t.loop_start - t.start) / 4;
      const int64_t loop = (t.loop_end - t.loop_start) / 4;
      if (c.split) {
        if (intro > 0) files.push_back({n, "intro", intro, -1, 0, 1, 0, intro});
        files.push_back({n, "loop", 0, 0, loop, 1, 0, loop});
        continue;
      }
      int passes = c.passes;
      if (c.length_frames > 0) {
        for (passes = 1; passes < 10 && whole_frames(t, passes, c.fade) < c.length_frames; ++passes) {
        }
      }
      files.push_back({n, "whole", intro, intro, loop, passes, c.fade, whole_frames(t, passes, c.fade)});
    }
    ASSERT_EQ(bytes.size(), files.size());
    std::string expected;
    int64_t frames = 0;
    int64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      if (c.extension == ".wav") {
        // Exact: the header, the samples, the smpl chunk where the loop is marked.
        EXPECT_EQ(bytes[i], 44 + 4 * files[i].frames + (c.loop_points ? 68 : 0)) << i;
      } else {
        EXPECT_GT(bytes[i], 0);
      }
      expected += line_of(files[i], c.extension, bytes[i], c.extension == ".opus") + "\n";
      frames += files[i].frames;
      total += bytes[i];
    }
    const std::string format = c.extension.substr(1);
    // The frames at the archive's rate, the stream_* fields at the stream's;
    // "rate", the stream's, as programs have read it.
    const std::string rate = format == "opus" ? "48000" : "44100";
    const std::string rates = "|44100|" + rate + "\n";
    EXPECT_EQ(json, expected + "total|" + std::to_string(files.size()) + "|" + std::to_string(frames) + "|" +
                        seconds(frames) + "|" + std::to_string(total) + "|" + format + "|" + rate + rates);
    // The same records as CSV, whose last row gives the totals and the kind of size.
    EXPECT_EQ(csv, expected + "total|total|" + std::to_string(files.size()) + " files|" + std::to_string(frames) + "|" +
                       std::to_string(total) + "|" + (format == "wav" ? "exact" : "at most") + rates);
  }
}

// --length's passes show in the listing for people too; without it, the
// listing is as it always was.
TEST(Listing, TheTextListingShowsPassesOnlyWithALength) {
  scratch_dir dir;
  const process_result plain = run_loopcut(dir.path, {"--list", "T2"});
  EXPECT_EQ(plain.out, "track  intro      loop       length            bytes  file\n"
                       "    2  0:00.000   1:24.460   2:48.921       29797676  " + track_name(2) + "\n"
                       "total                        2:48.921       29797676  1 file\n");
  // Track 2's loop is 84.460 s: three passes are the fewest that reach 4:00.
  const process_result chosen = run_loopcut(dir.path, {"--list", "T2", "--length=4:00"});
  EXPECT_EQ(chosen.out, "track  intro      loop       passes  length            bytes  file\n"
                        "    2  0:00.000   1:24.460        3  4:13.381       44696492  " + track_name(2) + "\n"
                        "total                                4:13.381       44696492  1 file\n");
}

// A length that ten passes do not reach is told, in one line before the
// listing: the tracks and the longest of them (track 9's loop is 23.853 s,
// 5:16.057 with ten passes; 28's 8:41.938, 25's 9:35.858). For programs it
// goes to standard error, apart from the listing.
TEST(Listing, ALengthThatNoPassCountReachesIsTold) {
  scratch_dir dir;
  struct warning_case {
    std::vector<std::string> args;
    std::string warning;  // "" for none
  };
  const warning_case cases[] = {
      {{"T9", "--length=10:00"}, "warning: track 9 lasts 5:16.057 with 10 passes, the most: shorter than --length=10:00\n"},
      {{"T8-9", "--length=600"}, "warning: track 9 lasts 5:16.057 with 10 passes, the most: shorter than --length=600\n"},
      // 13938105 frames, 5:16.0568: reached to the millisecond below, not above.
      {{"T9", "--length=5:16.056"}, ""},
      {{"T9", "--length=5:16.057"},
       "warning: track 9 lasts 5:16.057 with 10 passes, the most: shorter than --length=5:16.057\n"},
      {{"T23-28", "--length=10:00"},
       "warning: tracks 23-28 last at most 9:35.858 with 10 passes, the most: shorter than --length=10:00\n"},
      {{"T9", "--length=5:30"}, "warning: track 9 lasts 5:16.057 with 10 passes, the most: shorter than --length=5:30\n"},
      {{"T9", "--length=5:30", "F30"}, ""},  // the tail counts: 5:46.057
      {{"--length=10:00"},
       "warning: tracks 9, 23-28 and 31 last at most 9:35.858 with 10 passes, the most: shorter than --length=10:00\n"},
      {{"T9", "--length=10:00", "3"}, ""},  // the later repeat count replaces it
  };
  for (const warning_case& c : cases) {
    SCOPED_TRACE(quoted(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--list");
    const process_result text = run_loopcut(dir.path, args);
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_TRUE(text.out.starts_with(c.warning + "track  intro")) << text.out;
    EXPECT_EQ(text.err, "");
    args.back() = "--list=json";
    const process_result json = run_loopcut(dir.path, args);
    EXPECT_EQ(json.exit_status, 0);
    EXPECT_TRUE(json.out.starts_with("{\"format\"")) << json.out;
    EXPECT_EQ(json.err, c.warning);
  }
}

}  // namespace
