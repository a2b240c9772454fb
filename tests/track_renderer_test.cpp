#include "render/track_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  int64_t bytes_read = 0;  // by reads that succeeded
};

int read_memory(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  memory_archive& archive = *static_cast<memory_archive*>(context);
  if (archive.error != 0) return archive.error;
  if (offset < 0 || offset + n > static_cast<int64_t>(archive.bytes.size())) return ENDED_EARLY;
  std::copy_n(archive.bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, buffer);
  archive.bytes_read += n;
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

// How a sink's copy behaves, call by call.
enum class copy_behaviour {
  copies_all,          // every byte asked for
  refuses,             // none, ever: the system cannot copy
  stops_mid_frame,     // every other call stops after an odd number of bytes
  stops_at_archive_end,  // as a copy of a file that ends: every byte there is
};

// A WAV file written as a run writes it when its format's feed stores the
// bytes unchanged: the frames that render_audio hands on go to the WAV
// encoder, and those it asks to copy are put into the same stream at its
// position, without being read through the renderer, as the kernel would.
struct copying_sink {
  memory_archive* archive;
  FILE* out;
  void* encoder;
  copy_behaviour behaviour;
  int calls = 0;
  int64_t bytes_written = 0;  // through write
  int64_t bytes_copied = 0;
};

int write_to_wav(void* context, unsigned char* bytes, int32_t n) {
  copying_sink& sink = *static_cast<copying_sink*>(context);
  sink.bytes_written += n;
  return WAV_FORMAT.feed(sink.encoder, bytes, n);
}

int32_t copy_into_wav(void* context, int64_t offset, int32_t n) {
  copying_sink& sink = *static_cast<copying_sink*>(context);
  const auto archive_size = static_cast<int64_t>(sink.archive->bytes.size());
  int32_t count = n;
  switch (sink.behaviour) {
    case copy_behaviour::copies_all:
      break;
    case copy_behaviour::refuses:
      count = 0;
      break;
    case copy_behaviour::stops_mid_frame:
      if (sink.calls % 2 == 0) count = std::min(n, 4 * 1000 + 3);
      break;
    case copy_behaviour::stops_at_archive_end:
      count = static_cast<int32_t>(std::clamp<int64_t>(archive_size - offset, 0, n));
      break;
  }
  ++sink.calls;
  if (count == 0) return 0;
  if (std::fwrite(sink.archive->bytes.data() + offset, 1, static_cast<size_t>(count), sink.out) !=
      static_cast<size_t>(count)) {
    return 0;
  }
  sink.bytes_copied += count;
  return count;
}

render_result write_wav_copying(copying_sink& sink, const track_entry& entry, const run_options& options,
                                std::span<const double> gains) {
  track_encoding track = {track_data_size(entry, options), loop_start_frame(entry),
                          loop_end_frame(entry) + 1 - loop_start_frame(entry), false, {}, {}};
  const int started = WAV_FORMAT.start(sink.out, track, &sink.encoder);
  if (started != 0) return {failed_stream::output, started};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  const render_result result = render_audio({read_memory, sink.archive}, entry, options, gains, buffer.data(),
                                            {write_to_wav, &sink, copy_into_wav});
  const int finished = WAV_FORMAT.finish(sink.encoder, result.failed == failed_stream::none);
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
      const fade_gain_table gains = run_fade_gains({1, fade, pattern, 1, 1});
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

// A sink that copies gets every unfaded byte offered as a copy and no faded
// one; wherever its copy stops, the rest of the range is read and written,
// nothing twice and nothing left out, so the file is the same however the
// copies went.
TEST(TrackRenderer, CopiesTakeTheUnfadedAudioAndReadAndWriteTheRest) {
  scratch_dir dir;
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES)};
  for (const copy_behaviour behaviour :
       {copy_behaviour::copies_all, copy_behaviour::refuses, copy_behaviour::stops_mid_frame}) {
    for (int32_t fade : {0, 1, 2, -1, -2}) {
      const int32_t pattern = (fade + 4) % 4;
      const fade_gain_table gains = run_fade_gains({1, fade, pattern, 1, 1});
      for (const track_entry& entry : SMALL_TRACKS) {
        for (int32_t repeat : {1, 2, 3}) {
          const run_options options = {repeat, fade, pattern, 1, 1};
          const std::string label = "copies " + std::to_string(static_cast<int>(behaviour)) + " track at " +
                                    std::to_string(entry.start) + " repeat " + std::to_string(repeat) + " fade " +
                                    std::to_string(fade);
          scratch_stream out(dir, "out");
          archive.bytes_read = 0;
          copying_sink sink = {&archive, out.stream, nullptr, behaviour};
          const render_result result = write_wav_copying(sink, entry, options, gains);
          ASSERT_EQ(result.failed, failed_stream::none) << label;
          const std::vector<unsigned char> wav = out.contents();
          const reference_track track = {entry.start, entry.loop_start, entry.loop_end};
          EXPECT_EQ(compare_wav(wav.data(), wav.size(), archive.bytes.data(), archive.bytes.size(), track, repeat,
                                fade, pattern),
                    "")
              << label;
          // Whatever was copied was not read, and the reads were all written.
          const int64_t data_bytes = expected_data_size(track, repeat, fade);
          EXPECT_EQ(sink.bytes_copied + archive.bytes_read, data_bytes) << label;
          EXPECT_EQ(sink.bytes_written, archive.bytes_read) << label;
          const int64_t faded_bytes = int64_t{std::abs(fade)} * 176400;
          if (behaviour == copy_behaviour::copies_all) {
            EXPECT_EQ(archive.bytes_read, faded_bytes) << label;
          } else if (behaviour == copy_behaviour::refuses) {
            EXPECT_EQ(sink.bytes_copied, 0) << label;
          } else {
            EXPECT_GT(sink.bytes_copied, 0) << label;
          }
        }
      }
    }
  }
}

// A copy that stops where the archive ends leaves the read to find the end:
// the failure is the archive's, and the file holds only whole bytes of it.
TEST(TrackRenderer, ArchiveThatEndsUnderACopyIsTheArchivesFailure) {
  scratch_dir dir;
  const track_entry entry = SMALL_TRACKS[1];
  memory_archive archive = {synthetic_bytes(entry.loop_end)};
  archive.bytes.resize(static_cast<size_t>(entry.loop_end - 1001));  // ends inside a frame of the loop
  scratch_stream out(dir, "out");
  copying_sink sink = {&archive, out.stream, nullptr, copy_behaviour::stops_at_archive_end};
  const render_result result = write_wav_copying(sink, entry, {1, 0, 0, 1, 1}, {});
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, ENDED_EARLY);
  const std::vector<unsigned char> wav = out.contents();
  ASSERT_EQ(wav.size(), static_cast<size_t>(44 + entry.loop_end - 1001 - entry.start));
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), archive.bytes.begin() + entry.start));
  EXPECT_EQ(sink.bytes_written, 0);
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
