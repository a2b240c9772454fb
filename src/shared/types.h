// The types and constants that every part of loopcut shares: the PCM frame,
// a track's place in the archive, and the settings of a run.
#pragma once

#include <cstdint>

namespace loopcut {

// The PCM layout of music.dat, which is also the layout of every WAV file's
// data: 16-bit signed little-endian samples, two interleaved channels.
constexpr int32_t BYTES_PER_FRAME = 4;
constexpr int32_t SAMPLE_RATE = 44100;
constexpr int32_t BYTES_PER_SECOND = SAMPLE_RATE * BYTES_PER_FRAME;

// The number of tracks in the archive.
constexpr int TRACK_COUNT = 31;

// One track's byte offsets in music.dat: start <= loop_start < loop_end, and
// the track is [start, loop_end), the intro [start, loop_start) followed by
// the loop [loop_start, loop_end).
struct track_entry {
  int32_t start;
  int32_t loop_start;
  int32_t loop_end;
};

// The settings of one run, read from the command line.
struct run_options {
  int32_t repeat;        // loop passes per file, 1 to 10
  int32_t fade;          // seconds; > 0 fades the last pass, < 0 adds a faded tail
  int32_t fade_pattern;  // fade curve, 0 to 3
  int32_t first_track;   // 1-based; 0 when no track option was given
  int32_t last_track;    // 1-based, inclusive
};

// Errors of the tool's own, beside errno's values, which are all positive: a
// read that found its file ended early, a FIFO, a device or a socket where a
// regular file should be, and an encoder that refused what it was given
// (whose own words go with it, see output_sink).
constexpr int ENDED_EARLY = -1;
constexpr int NOT_A_REGULAR_FILE = -2;
constexpr int ENCODER_REFUSED = -3;

}  // namespace loopcut
