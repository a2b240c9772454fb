#include "render/track_renderer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_wav.h"
#include "scratch_dir.h"
#include "synthetic_audio.h"

namespace {

namespace fs = std::filesystem;

// A file in a scratch directory, open for update.
struct scratch_stream {
  FILE* stream;
  scratch_stream(const scratch_dir& dir, const std::string& name) {
    stream = std::fopen((dir / name).string().c_str(), "w+b");
  }
  ~scratch_stream() {
    if (stream != nullptr) std::fclose(stream);
  }
  std::vector<unsigned char> contents() const {
    std::vector<unsigned char> bytes;
    if (std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) return bytes;
    int c;
    while ((c = std::fgetc(stream)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
  }
};

std::vector<unsigned char> synthetic_bytes(int32_t length) {
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  fill_synthetic(bytes.data(), 0, length, synthetic_content::unique_frames, nullptr, 0);
  return bytes;
}

void write_all(FILE* stream, const std::vector<unsigned char>& bytes) {
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
  ASSERT_EQ(std::fflush(stream), 0);
}

// Small tracks that reach the renderer's corners: an intro with a long loop;
// no intro; a loop shorter than every fade, so a positive fade reaches back
// over several passes and a tail goes round the loop more than once.
constexpr track_entry SMALL_TRACKS[] = {
    {4000, 4000 + 264600, 4000 + 264600 + 441000},
    {800000, 800000, 800000 + 573300},
    {1400000, 1400000 + 705600, 1400000 + 705600 + 132300},
};
constexpr int32_t SMALL_ARCHIVE_BYTES = 2300000;  // bytes after every track, never to be read

// Every track, repeat count and kind of fade; each curve with windows of
// different lengths, each window's gains made once as the driver makes them.
TEST(TrackRenderer, SmallTracksMatchTheExpectedFileForEveryMode) {
  scratch_dir dir;
  const std::vector<unsigned char> archive_bytes = synthetic_bytes(SMALL_ARCHIVE_BYTES);
  scratch_stream archive(dir, "archive");
  write_all(archive.stream, archive_bytes);
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    for (int32_t fade : {0, 1, 2, -1, -2}) {
      const fade_gain_table gains = run_fade_gains({1, fade, pattern, 1, 1});
      for (const track_entry& entry : SMALL_TRACKS) {
        for (int32_t repeat : {1, 2, 3}) {
          const run_options options = {repeat, fade, pattern, 1, 1};
          scratch_stream out(dir, "out");
          const render_result result = render_track(archive.stream, out.stream, entry, options, gains, false);
          const std::string label = "track at " + std::to_string(entry.start) + " repeat " + std::to_string(repeat) +
                                    " fade " + std::to_string(fade) + " pattern " + std::to_string(pattern);
          ASSERT_EQ(result.failed, failed_stream::none) << label;
          const std::vector<unsigned char> wav = out.contents();
          const reference_track track = {entry.start, entry.loop_start, entry.loop_end};
          EXPECT_EQ(compare_wav(wav.data(), wav.size(), archive_bytes.data(), archive_bytes.size(), track, repeat,
                                fade, pattern),
                    "")
              << label;
        }
      }
    }
  }
}

TEST(TrackRenderer, ShortArchiveStopsBeforeWritingUnreadBytes) {
  scratch_dir dir;
  const track_entry entry = SMALL_TRACKS[0];
  const int32_t length = entry.loop_end - 1000;  // ends inside the track's last chunk
  const std::vector<unsigned char> archive_bytes = synthetic_bytes(length);
  scratch_stream archive(dir, "short");
  write_all(archive.stream, archive_bytes);
  scratch_stream out(dir, "out");
  const render_result result = render_track(archive.stream, out.stream, entry, {1, 0, 0, 1, 1}, {}, false);
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, 0);  // the archive ended; no error from the system
  // Only the whole chunks before the short one were written, each byte read.
  const std::vector<unsigned char> wav = out.contents();
  const int32_t whole_chunks = (length - entry.start) / CHUNK_BYTES * CHUNK_BYTES;
  ASSERT_EQ(wav.size(), static_cast<size_t>(44 + whole_chunks));
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), archive_bytes.begin() + entry.start));
}

#if !defined(_WIN32)
TEST(TrackRenderer, FailedWriteIsReportedWithItsError) {
  scratch_dir dir;
  scratch_stream archive(dir, "archive");
  write_all(archive.stream, synthetic_bytes(SMALL_ARCHIVE_BYTES));
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  const run_options options = {2, 1, 0, 1, 1};
  const render_result result =
      render_track(archive.stream, full, SMALL_TRACKS[0], options, run_fade_gains(options), false);
  EXPECT_EQ(result.failed, failed_stream::output);
  EXPECT_EQ(result.error, ENOSPC);
  std::fclose(full);
}

TEST(TrackRenderer, FailedReadIsReportedWithItsError) {
  // A directory opens for reading here, but every read of it fails.
  scratch_dir dir;
  FILE* directory = std::fopen(dir.path.c_str(), "rb");
  ASSERT_NE(directory, nullptr);
  scratch_stream out(dir, "out");
  const render_result result = render_track(directory, out.stream, SMALL_TRACKS[0], {1, 0, 0, 1, 1}, {}, false);
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, EISDIR);
  EXPECT_EQ(out.contents().size(), 44u);  // the header, and no unread audio
  std::fclose(directory);
}
#endif

}  // namespace
