// The rules both front ends take from the core: the album's loudness from
// its tracks' measurements, and the silence of an archive that is no game's
// music.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <numbers>
#include <vector>

#include "catalogue/track_table.h"
#include "core/loopcut_core.h"
#include "render/loudness_meter.h"
#include "shared/little_endian.h"

using namespace loopcut;

namespace {

// An archive that is zero everywhere but at `sound`, whose reads fail from
// `broken` on.
struct fake_archive {
  int64_t sound = -1;
  int64_t broken = INT64_MAX;
};

int read_fake(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  const fake_archive& archive = *static_cast<const fake_archive*>(context);
  if (offset + n > archive.broken) return EIO;
  for (int32_t i = 0; i < n; ++i) buffer[i] = offset + i == archive.sound ? 1 : 0;
  return 0;
}

TEST(AlbumRules, SilenceWhereverTheChosenTracksLie) {
  const int64_t in_track_9 = track_table[8].loop_end - 1;  // its last byte
  struct silence_case {
    fake_archive archive;
    track_range tracks;
    bool silent;
  };
  const silence_case cases[] = {
      {{}, {0, TRACK_COUNT}, true},
      {{in_track_9}, {0, TRACK_COUNT}, false},
      {{in_track_9}, {8, 9}, false},
      {{in_track_9}, {9, TRACK_COUNT}, true},
      {{in_track_9}, {0, 8}, true},
      {{track_table[8].loop_end}, {8, 9}, true},  // the byte after it is track 10's
      {{-1, track_table[3].start}, {0, 5}, false},   // a read that fails counts as music
      {{}, {4, 4}, false},                           // no track at all
  };
  for (const silence_case& c : cases) {
    fake_archive archive = c.archive;
    EXPECT_EQ(archive_is_silent({read_fake, &archive}, c.tracks), c.silent)
        << c.archive.sound << " in tracks " << c.tracks.first + 1 << " to " << c.tracks.end;
  }
}

// A meter of `seconds` of a tone of `amplitude` (0: silence).
loudness_meter measured(int seconds, int16_t amplitude) {
  loudness_meter meter = start_meter();
  std::vector<unsigned char> chunk(CHUNK_BYTES);
  for (int32_t frame = 0; frame < SAMPLE_RATE; ++frame) {
    const auto sample = static_cast<int16_t>(amplitude * std::sin(frame * 2 * std::numbers::pi * 441 / SAMPLE_RATE));
    store_i16(&chunk[static_cast<size_t>(frame) * 4], sample);
    store_i16(&chunk[static_cast<size_t>(frame) * 4 + 2], sample);
  }
  for (int second = 0; second < seconds; ++second) EXPECT_EQ(measure_frames(&meter, chunk.data(), CHUNK_BYTES), 0);
  return meter;
}

TEST(AlbumRules, TheAlbumsLoudnessFromEveryTracksMeasurement) {
  std::vector<loudness_meter> meters = {measured(4, 16384), measured(4, 0), measured(8, 11000)};
  const album_measurement album = measure_album(meters);
  EXPECT_FALSE(album.silent);
  EXPECT_EQ(album.peak, 16384 / 32768.0);
  // The loudness of all their audio together: the mean of their power, each
  // track by its length (3.5 dB apart, no block gated out; silence adds
  // none), not the mean of their loudness.
  const double power = (4 * std::pow(10, meter_loudness(meters[0]) / 10) +
                        8 * std::pow(10, meter_loudness(meters[2]) / 10)) / 12;
  EXPECT_NEAR(album.lufs, 10 * std::log10(power), 0.05);
  EXPECT_GT(std::abs(album.lufs - (meter_loudness(meters[0]) + meter_loudness(meters[2])) / 2), 0.2);
  // An album of one track is that track.
  EXPECT_EQ(measure_album({&meters[0], 1}).lufs, meter_loudness(meters[0]));
  // Every track silent: told, and no track tagged.
  const album_measurement silent = measure_album({&meters[1], 1});
  EXPECT_TRUE(silent.silent);
  EXPECT_EQ(silent.peak, 0);
  EXPECT_TRUE(track_loudness_tags(WAV_FORMAT, meters[1], album).empty());
  const std::vector<tag> tags = track_loudness_tags(WAV_FORMAT, meters[2], album);
  ASSERT_EQ(tags.size(), 4u);
  EXPECT_EQ(tags[2].name, "REPLAYGAIN_ALBUM_GAIN");
  EXPECT_EQ(tags[3].value, "0.500000");  // the album's peak, not the track's
  EXPECT_FALSE(measure_album({}).silent);
  for (loudness_meter& meter : meters) free_meter(meter);
}

}  // namespace
