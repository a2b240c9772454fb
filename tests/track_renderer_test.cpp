#include "render/track_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "expected_wav.h"
#include "formats/format_table.h"
#include "memory_target.h"
#include "synthetic_audio.h"

using namespace loopcut;

namespace {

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

track_encoding wav_track(const track_entry& entry, const run_options& options) {
  track_encoding track;
  track.data_bytes = track_data_size(entry, options);
  track.loop_start_frame = loop_start_frame(entry);
  track.loop_frames = loop_end_frame(entry) + 1 - loop_start_frame(entry);
  track.loop_points = false;
  return track;
}

int feed_wav(void* encoder, unsigned char* bytes, int32_t n) { return WAV_FORMAT.feed(encoder, bytes, n) ? 0 : EIO; }

// A track's WAV file as a run writes it: the WAV format's encoder, fed by
// render_audio from the archive, writing into `out`.
render_result write_wav(memory_archive& archive, memory_file& out, const track_entry& entry,
                        const run_options& options, std::span<const double> gains) {
  const track_encoding track = wav_track(entry, options);
  output_sink sink = make_sink(memory_target(out));
  void* encoder = nullptr;
  if (!WAV_FORMAT.start(sink, track, &encoder)) return {failed_stream::output, sink.error};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  render_result result =
      render_audio({read_memory, &archive}, entry, options, gains, buffer.data(), {feed_wav, encoder, nullptr});
  const bool finished = WAV_FORMAT.finish(encoder, result.failed == failed_stream::none) && sink_flush(sink);
  if (result.failed == failed_stream::none && !finished) result.failed = failed_stream::output;
  if (result.failed == failed_stream::output) result.error = sink.error;  // the feed's failure, as the sink has it
  return result;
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
// encoder, and those it asks to copy are put by the sink's target into the
// same file at the sink's position, without being read through the
// renderer, as the kernel would.
struct copying_sink {
  memory_archive* archive;
  memory_file* out;
  void* encoder;
  copy_behaviour behaviour;
  output_sink* sink = nullptr;
  int calls = 0;
  int64_t bytes_written = 0;  // through write
  int64_t bytes_copied = 0;
};

int write_to_wav(void* context, unsigned char* bytes, int32_t n) {
  copying_sink& sink = *static_cast<copying_sink*>(context);
  sink.bytes_written += n;
  return feed_wav(sink.encoder, bytes, n);
}

// The target's writes, into the file.
int write_in_target(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  return write_to_memory(static_cast<copying_sink*>(context)->out, offset, bytes, n);
}

// The target's own copy: as the behaviour has it, into the file at `at`.
int32_t copy_in_target(void* context, int64_t at, int64_t offset, int32_t n) {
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
  if (write_to_memory(sink.out, at, sink.archive->bytes.data() + offset, static_cast<size_t>(count)) != 0) return 0;
  sink.bytes_copied += count;
  return count;
}

int32_t copy_into_wav(void* context, int64_t offset, int32_t n) {
  return sink_copy(*static_cast<copying_sink*>(context)->sink, offset, n);
}

render_result write_wav_copying(copying_sink& sink, const track_entry& entry, const run_options& options,
                                std::span<const double> gains) {
  const track_encoding track = wav_track(entry, options);
  output_sink out = make_sink({write_in_target, copy_in_target, &sink, true});
  sink.sink = &out;
  if (!WAV_FORMAT.start(out, track, &sink.encoder)) return {failed_stream::output, out.error};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  const render_result result = render_audio({read_memory, sink.archive}, entry, options, gains, buffer.data(),
                                            {write_to_wav, &sink, copy_into_wav});
  const bool finished = WAV_FORMAT.finish(sink.encoder, result.failed == failed_stream::none) && sink_flush(out);
  return result.failed == failed_stream::none && !finished ? render_result{failed_stream::output, out.error}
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
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES)};
  const std::vector<unsigned char>& archive_bytes = archive.bytes;
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    for (int32_t fade : {0, 1, 2, -1, -2}) {
      const fade_gain_table gains = run_fade_gains({1, fade, pattern, 1, 1});
      for (const track_entry& entry : SMALL_TRACKS) {
        for (int32_t repeat : {1, 2, 3}) {
          const run_options options = {repeat, fade, pattern, 1, 1};
          memory_file out;
          const render_result result = write_wav(archive, out, entry, options, gains);
          const std::string label = "track at " + std::to_string(entry.start) + " repeat " + std::to_string(repeat) +
                                    " fade " + std::to_string(fade) + " pattern " + std::to_string(pattern);
          ASSERT_EQ(result.failed, failed_stream::none) << label;
          const std::vector<unsigned char>& wav = out.bytes;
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

// Frames gathered from a render of a range of them.
int append_frames(void* context, unsigned char* bytes, int32_t n) {
  auto& frames = *static_cast<std::vector<unsigned char>*>(context);
  frames.insert(frames.end(), bytes, bytes + n);
  return 0;
}

// A track rendered in ranges, cut at frames that fall anywhere (inside a
// pass, on a pass's first frame, inside the fade and the tail, one frame
// long), the ranges put together under a WAV header: the very file the
// whole render gives, as the reference works it out. Each range reads its
// own frames once, and nothing else.
TEST(TrackRenderer, RangesOfFramesJoinIntoTheWholeTrack) {
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES)};
  for (int32_t fade : {0, 2, -2}) {
    const int32_t pattern = (fade + 4) % 4;
    const fade_gain_table gains = run_fade_gains({1, fade, pattern, 1, 1});
    for (const track_entry& entry : SMALL_TRACKS) {
      for (int32_t repeat : {1, 3}) {
        const run_options options = {repeat, fade, pattern, 1, 1};
        const int32_t frames = track_data_size(entry, options) / BYTES_PER_FRAME;
        const int32_t loop = (entry.loop_end - entry.loop_start) / BYTES_PER_FRAME;
        const int32_t intro = (entry.loop_start - entry.start) / BYTES_PER_FRAME;
        std::vector<int32_t> cuts = {0, 1, 4097, intro, intro + loop, intro + loop + 1, frames - 44100 - 3,
                                     frames - 1, frames};
        std::erase_if(cuts, [&](int32_t cut) { return cut < 0 || cut > frames; });
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        const std::string label = "track at " + std::to_string(entry.start) + " repeat " + std::to_string(repeat) +
                                  " fade " + std::to_string(fade);
        std::vector<unsigned char> wav = expected_header(static_cast<uint32_t>(frames * BYTES_PER_FRAME));
        std::vector<unsigned char> buffer(CHUNK_BYTES);
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
          archive.bytes_read = 0;
          const size_t before = wav.size();
          const render_result result = render_audio_frames({read_memory, &archive}, entry, options, gains, cuts[i],
                                                           cuts[i + 1], buffer.data(), {append_frames, &wav, nullptr});
          ASSERT_EQ(result.failed, failed_stream::none) << label;
          EXPECT_EQ(wav.size() - before, static_cast<size_t>(cuts[i + 1] - cuts[i]) * BYTES_PER_FRAME) << label;
          EXPECT_EQ(archive.bytes_read, int64_t{cuts[i + 1] - cuts[i]} * BYTES_PER_FRAME) << label;
        }
        const reference_track track = {entry.start, entry.loop_start, entry.loop_end};
        EXPECT_EQ(compare_wav(wav.data(), wav.size(), archive.bytes.data(), archive.bytes.size(), track, repeat, fade,
                              pattern),
                  "")
            << label;
      }
    }
  }
}

// A sink that copies gets every unfaded byte offered as a copy and no faded
// one; wherever its copy stops, the rest of the range is read and written,
// nothing twice and nothing left out, so the file is the same however the
// copies went.
TEST(TrackRenderer, CopiesTakeTheUnfadedAudioAndReadAndWriteTheRest) {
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
          memory_file out;
          archive.bytes_read = 0;
          copying_sink sink = {&archive, &out, nullptr, behaviour};
          const render_result result = write_wav_copying(sink, entry, options, gains);
          ASSERT_EQ(result.failed, failed_stream::none) << label;
          const std::vector<unsigned char>& wav = out.bytes;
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
  const track_entry entry = SMALL_TRACKS[1];
  memory_archive archive = {synthetic_bytes(entry.loop_end)};
  archive.bytes.resize(static_cast<size_t>(entry.loop_end - 1001));  // ends inside a frame of the loop
  memory_file out;
  copying_sink sink = {&archive, &out, nullptr, copy_behaviour::stops_at_archive_end};
  const render_result result = write_wav_copying(sink, entry, {1, 0, 0, 1, 1}, {});
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, ENDED_EARLY);
  const std::vector<unsigned char>& wav = out.bytes;
  ASSERT_EQ(wav.size(), static_cast<size_t>(44 + entry.loop_end - 1001 - entry.start));
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), archive.bytes.begin() + entry.start));
  EXPECT_EQ(sink.bytes_written, 0);
}

TEST(TrackRenderer, ShortArchiveStopsBeforeWritingUnreadBytes) {
  const track_entry entry = SMALL_TRACKS[0];
  const int32_t length = entry.loop_end - 1000;  // ends inside the track's last chunk
  memory_archive archive = {synthetic_bytes(length)};
  const std::vector<unsigned char>& archive_bytes = archive.bytes;
  memory_file out;
  const render_result result = write_wav(archive, out, entry, {1, 0, 0, 1, 1}, {});
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, ENDED_EARLY);  // the archive ended; no error from the system
  // Only the whole chunks before the short one were written, each byte read.
  const std::vector<unsigned char>& wav = out.bytes;
  const int32_t whole_chunks = (length - entry.start) / CHUNK_BYTES * CHUNK_BYTES;
  ASSERT_EQ(wav.size(), static_cast<size_t>(44 + whole_chunks));
  EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), archive_bytes.begin() + entry.start));
}

TEST(TrackRenderer, FailedWriteIsReportedWithItsError) {
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES)};
  const run_options options = {2, 1, 0, 1, 1};
  for (const int64_t room : {0, 44, 100000}) {  // the header, the passes, the faded window
    memory_file full;
    full.room = room;
    const render_result result = write_wav(archive, full, SMALL_TRACKS[0], options, run_fade_gains(options));
    EXPECT_EQ(result.failed, failed_stream::output) << room;
    EXPECT_EQ(result.error, ENOSPC) << room;
  }
}

TEST(TrackRenderer, FailedReadIsReportedWithItsError) {
  memory_archive archive = {synthetic_bytes(SMALL_ARCHIVE_BYTES), EIO};
  memory_file out;
  const render_result result = write_wav(archive, out, SMALL_TRACKS[0], {1, 0, 0, 1, 1}, {});
  EXPECT_EQ(result.failed, failed_stream::archive);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(out.bytes.size(), 44u);  // the header, and no unread audio
}

}  // namespace
