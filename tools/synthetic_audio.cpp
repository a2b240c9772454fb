#include "synthetic_audio.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/little_endian.h"
#include "shared/types.h"

uint32_t synthetic_frame_bits(uint32_t frame_number) {
  // Each step is invertible on 32 bits, so the whole is a bijection.
  uint32_t x = frame_number;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

namespace {

uint32_t audible_frame_bits(int64_t offset, const track_entry* tracks, int track_count) {
  for (int k = 0; k < track_count; ++k) {
    const track_entry& t = tracks[k];
    if (offset < t.start || offset >= t.loop_end) continue;
    // A scale of pitches, one per track; the loop a fifth above the intro.
    const double base = 220.0 * std::pow(2.0, k / 12.0);
    const bool in_loop = offset >= t.loop_start;
    const double frequency = in_loop ? base * 1.5 : base;
    const double seconds = static_cast<double>((offset - (in_loop ? t.loop_start : t.start)) / BYTES_PER_FRAME) /
                           SAMPLE_RATE;
    const double phase = 2.0 * 3.14159265358979323846 * frequency * seconds;
    const double level = 0.3 * 32767.0;
    const auto left = static_cast<int16_t>(std::lround(level * std::sin(phase)));
    const auto right = static_cast<int16_t>(std::lround(level * std::sin(phase + 0.5)));
    return static_cast<uint16_t>(left) | (static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16);
  }
  return 0;  // the gaps between tracks are silent
}

}  // namespace

void fill_synthetic(unsigned char* buffer, int64_t first_byte, int32_t bytes, bool audible,
                    const track_entry* tracks, int track_count) {
  for (int32_t i = 0; i < bytes; i += BYTES_PER_FRAME) {
    const int64_t offset = first_byte + i;
    const uint32_t bits = audible ? audible_frame_bits(offset, tracks, track_count)
                                  : synthetic_frame_bits(static_cast<uint32_t>(offset / BYTES_PER_FRAME));
    store_u32(buffer + i, bits);
  }
}

bool write_synthetic_archive(const char* path, int64_t length, bool audible, const track_entry* tracks,
                             int track_count) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  constexpr int32_t BLOCK = 1 << 22;
  std::vector<unsigned char> block(BLOCK);
  bool ok = true;
  for (int64_t at = 0; ok && at < length; at += BLOCK) {
    const int32_t n = length - at < BLOCK ? static_cast<int32_t>(length - at) : BLOCK;
    fill_synthetic(block.data(), at, (n + 3) & ~3, audible, tracks, track_count);
    ok = std::fwrite(block.data(), 1, static_cast<size_t>(n), file) == static_cast<size_t>(n);
  }
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!ok) errno = error;
  return ok && closed;
}
