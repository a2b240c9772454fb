// The PCM layout of music.dat, which is also the layout of every WAV file's
// data: 16-bit signed little-endian samples, two interleaved channels.
#pragma once

#include <cstdint>

constexpr int32_t BYTES_PER_FRAME = 4;
constexpr int32_t SAMPLE_RATE = 44100;
constexpr int32_t BYTES_PER_SECOND = SAMPLE_RATE * BYTES_PER_FRAME;

// The end of the last track; a complete archive holds at least this many bytes.
constexpr int32_t ARCHIVE_BYTES = 567232908;
