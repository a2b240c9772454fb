#include "render/track_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_wav.h"
#include "formats/format_table.h"
#include "scratch_dir.h"
#include "synthetic_audio.h"

namespace {

namespace fs = std::filesystem;

// A file in a scratch directory, open for writing.
struct scratch_stream {
  fs::path path;
  FILE* stream;
  scratch_stream(const scratch_dir& dir, const std::string& name) : path(dir / name) {
    stream = std::fopen(path.string().c_str(), "wb");
  }
  ~scratch_stream() {
    if (stream != nullptr) std::fclose(stream);
  }
  std::vector<unsigned char> contents() const {
    if (std::fflush(stream) != 0) return {};
    return read_file(path);
  }
};

std::vector<unsigned char> synthetic_bytes(int32_t length) {
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  fill_synthetic(bytes.data(), 0, length, synthetic_content::unique_frames, nullptr, 0);
  return bytes;
}

// An archive in memory; every read fails with `error` where it is not 0.
struct memory_archive {
  std::vector<unsigned char> bytes;
  int error = 0;
};

int read_memory(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  const memory_archive& archive = *static_cast<memory_archive*>(context);
  if (archive.error != 0) return archive.error;
  if (offset < 0 || offset + n > static_cast<int64_t>(archive.bytes.size())) return ENDED_EARLY;
  std::copy_n(archive.bytes.begin() + offset, n, buffer);
  return 0;
}

// A track's WAV file as a run writes it: the WAV format's encoder, fed by
// render_audio from the archive.
render_result write_wav(memory_archive& archive, FILE* out, const track_entry& entry, const run_options& options,
                        std::span<const double> gains) {
  track_encoding track = {track_data_size(entry, options), loop_start_frame(entry),
                          loop_end_frame(entry) + 1 - loop_start_frame(entry), false, {}, {}};
  void* encoder = nullptr;
  const int started = WAV_FORMAT.start(out, track, &encoder);
  if (started != 0) return {failed_stream::output, started};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  const render_result result =
      render_audio({read_memory, &archive}, entry, options, gains, buffer.data(), {WAV_FORMAT.feed, encoder, nullptr});
  const int finished = WAV_FORMAT.finish(encoder, result.failed == failed_stream::none);
  return result.failed == failed_stream::none && finished != 0 ? render_result{failed_stream::output, finished}
                                                                : result;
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
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES)};
  const std::vector<unsigned char>& archive_bytes = archive.bytes;
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    for (int32_t fade : {0, 1, 2, -1, -2}) {
      const std::vector<double> gains = run_fade_gains({1, fade, pattern, 1, 1});
      for (const track_entry& entry : SMALL_TRACKS) {
        for (int32_t repeat : {1, 2, 3}) {
          const run_options options = {repeat, fade, pattern, 1, 1};
          scratch_stream out(dir, "out");
          const render_result result = write_wav(archive, out.stream, entry, options, gains);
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
  memory_archive archive = {synthetic_bytes(length)};
  const std::vector<unsigned char>& archive_bytes = archive.bytes;
  scratch_stream out(dir, "out");
  const render_result result = write_wav(archive, out.stream, entry, {1, 0, 0, 1, 1}, {});
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, ENDED_EARLY);  // the archive ended; no error from the system
  // Only the whole chunks before the short one were written, each byte read.
  const std::vector<unsigned char> wav = out.contents();
  const int32_t whole_chunks = (length - entry.start) / CHUNK_BYTES * CHUNK_BYTES;
  ASSERT_EQ(wav.size(), static_cast<size_t>(44 + whole_chunks));
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), archive_bytes.begin() + entry.start));
}

#if !defined(_WIN32)
TEST(TrackRenderer, FailedWriteIsReportedWithItsError) {
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES)};
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  const run_options options = {2, 1, 0, 1, 1};
  const render_result result = write_wav(archive, full, SMALL_TRACKS[0], options, run_fade_gains(options));
  EXPECT_EQ(result.failed, failed_stream::output);
  EXPECT_EQ(result.error, ENOSPC);
  std::fclose(full);
}

#endif

TEST(TrackRenderer, FailedReadIsReportedWithItsError) {
  scratch_dir dir;
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES), EIO};
  scratch_stream out(dir, "out");
  const render_result result = write_wav(archive, out.stream, SMALL_TRACKS[0], {1, 0, 0, 1, 1}, {});
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(out.contents().size(), 44u);  // the header, and no unread audio
}

}  // namespace
