#include "synthetic_audio.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/little_endian.h"

using namespace loopcut;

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

constexpr double TWO_PI = 6.283185307179586;
constexpr int SINE_BITS = 12;  // a table of 4096 steps for one period

// One period of the sine at the tones' level: a table look-up per sample, not
// a sin() call.
const std::array<int16_t, 1 << SINE_BITS>& sine_table() {
  static const std::array<int16_t, 1 << SINE_BITS> table = [] {
    std::array<int16_t, 1 << SINE_BITS> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<int16_t>(std::lround(0.3 * 32767.0 * std::sin(TWO_PI * static_cast<double>(i) / 4096.0)));
    }
    return t;
  }();
  return table;
}

// A frequency as a 32-bit phase step per frame, a full turn being 2^32.
uint32_t phase_step(double frequency) {
  return static_cast<uint32_t>(std::llround(frequency / SAMPLE_RATE * 4294967296.0));
}

// The right channel runs half a radian ahead of the left.
constexpr uint32_t RIGHT_OFFSET = static_cast<uint32_t>(0.5 / TWO_PI * 4294967296.0);

uint32_t tone_frame(uint32_t phase, int32_t noise_bits, uint32_t frame_number) {
  const auto& table = sine_table();
  int32_t left = table[phase >> (32 - SINE_BITS)];
  int32_t right = table[(phase + RIGHT_OFFSET) >> (32 - SINE_BITS)];
  if (noise_bits > 0) {
    const uint32_t noise = synthetic_frame_bits(frame_number);
    const uint32_t mask = (1u << noise_bits) - 1;
    const auto half = static_cast<int32_t>(mask >> 1);
    left += static_cast<int32_t>(noise & mask) - half;
    right += static_cast<int32_t>((noise >> 16) & mask) - half;
  }
  return static_cast<uint16_t>(left) | (static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16);
}

// A scale of pitches, one per track; the loop a fifth above the intro; the
// gaps between tracks silent. Works a stretch of one kind at a time.
void fill_tones(unsigned char* buffer, int64_t first_byte, int32_t bytes, int32_t noise_bits,
                const track_entry* tracks, int track_count) {
  const int64_t end = first_byte + bytes;
  int64_t offset = first_byte;
  int k = 0;
  while (offset < end) {
    while (k < track_count && offset >= tracks[k].loop_end) ++k;
    int64_t stretch_end = end;
    int64_t origin = 0;
    uint32_t step = 0;
    if (k == track_count || offset < tracks[k].start) {
      if (k < track_count) stretch_end = std::min(end, static_cast<int64_t>(tracks[k].start));
    } else {
      const track_entry& t = tracks[k];
      const double base = 220.0 * std::pow(2.0, k / 12.0);
      const bool in_loop = offset >= t.loop_start;
      stretch_end = std::min(end, static_cast<int64_t>(in_loop ? t.loop_end : t.loop_start));
      origin = in_loop ? t.loop_start : t.start;
      step = phase_step(in_loop ? base * 1.5 : base);
    }
    uint32_t phase = static_cast<uint32_t>((offset - origin) / BYTES_PER_FRAME) * step;
    for (; offset < stretch_end; offset += BYTES_PER_FRAME, phase += step) {
      const uint32_t bits =
          step == 0 ? 0 : tone_frame(phase, noise_bits, static_cast<uint32_t>(offset / BYTES_PER_FRAME));
      store_u32(buffer + (offset - first_byte), bits);
    }
  }
}

// The song's notes: an eighth at 120 beats a minute, each struck at full
// strength and dying away over its length, on the track's pentatonic scale.
constexpr int32_t NOTE_FRAMES = SAMPLE_RATE / 4;
constexpr int PHRASE_NOTES = 16;

// How a struck note dies away, frame by frame: e^(-t / 0.09 s).
const std::array<uint16_t, NOTE_FRAMES>& note_decay() {
  static const std::array<uint16_t, NOTE_FRAMES> table = [] {
    std::array<uint16_t, NOTE_FRAMES> t{};
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = static_cast<uint16_t>(std::lround(65535.0 * std::exp(-static_cast<double>(i) / (0.09 * SAMPLE_RATE))));
    }
    return t;
  }();
  return table;
}

// Note `n` of track `k`'s phrase (the loop's is another): a pitch of the
// scale, an octave apart at times, and a strength from 1/4 to 4/4.
struct song_note {
  uint32_t step;
  int32_t strength;
};

song_note note_of(int k, bool in_loop, int64_t n) {
  constexpr int SCALE[] = {0, 2, 4, 7, 9, 12, 14, 16};
  const uint32_t seed = synthetic_frame_bits(static_cast<uint32_t>(k * 64 + (in_loop ? 32 : 0) + n % PHRASE_NOTES));
  const double base = 220.0 * std::pow(2.0, k % 12 / 12.0);
  const double pitch = base * std::pow(2.0, SCALE[seed % 8] / 12.0);
  return {phase_step(pitch), 1 + static_cast<int32_t>((seed >> 8) % 4)};
}

void fill_song(unsigned char* buffer, int64_t first_byte, int32_t bytes, const track_entry* tracks, int track_count) {
  const auto& table = sine_table();
  const auto& decay = note_decay();
  int k = 0;
  for (int64_t offset = first_byte; offset < first_byte + bytes; offset += BYTES_PER_FRAME) {
    while (k < track_count && offset >= tracks[k].loop_end) ++k;
    uint32_t bits = 0;
    if (k < track_count && offset >= tracks[k].start) {
      const bool in_loop = offset >= tracks[k].loop_start;
      const int64_t frame = (offset - (in_loop ? tracks[k].loop_start : tracks[k].start)) / BYTES_PER_FRAME;
      const song_note note = note_of(k, in_loop, frame / NOTE_FRAMES);
      const auto t = static_cast<size_t>(frame % NOTE_FRAMES);
      const uint32_t phase = static_cast<uint32_t>(t) * note.step;
      const uint32_t bass = static_cast<uint32_t>(frame) * phase_step(55.0 * std::pow(2.0, k % 12 / 12.0));
      const int32_t gain = decay[t] * note.strength / 4;
      // The tone table is at 0.3 of full scale: the notes reach 0.75, the bass 0.1.
      const int32_t left = table[phase >> (32 - SINE_BITS)] * gain / 26214 + table[bass >> (32 - SINE_BITS)] / 3;
      const int32_t right =
          table[(phase + RIGHT_OFFSET) >> (32 - SINE_BITS)] * gain / 26214 + table[bass >> (32 - SINE_BITS)] / 3;
      bits = static_cast<uint16_t>(left) | (static_cast<uint32_t>(static_cast<uint16_t>(right)) << 16);
    }
    store_u32(buffer + (offset - first_byte), bits);
  }
}

}  // namespace

void fill_synthetic(unsigned char* buffer, int64_t first_byte, int32_t bytes, synthetic_content content,
                    const track_entry* tracks, int track_count) {
  if (content == synthetic_content::song) {
    fill_song(buffer, first_byte, bytes, tracks, track_count);
    return;
  }
  if (content != synthetic_content::unique_frames) {
    fill_tones(buffer, first_byte, bytes, content == synthetic_content::tones_and_noise ? 9 : 0, tracks,
               track_count);
    return;
  }
  for (int32_t i = 0; i < bytes; i += BYTES_PER_FRAME) {
    store_u32(buffer + i, synthetic_frame_bits(static_cast<uint32_t>((first_byte + i) / BYTES_PER_FRAME)));
  }
}

bool write_synthetic_archive(const char* path, int64_t length, synthetic_content content, const track_entry* tracks,
                             int track_count) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  constexpr int32_t BLOCK = 1 << 22;
  std::vector<unsigned char> block(BLOCK);
  bool ok = true;
  for (int64_t at = 0; ok && at < length; at += BLOCK) {
    const int32_t n = length - at < BLOCK ? static_cast<int32_t>(length - at) : BLOCK;
    fill_synthetic(block.data(), at, (n + 3) & ~3, content, tracks, track_count);
    ok = std::fwrite(block.data(), 1, static_cast<size_t>(n), file) == static_cast<size_t>(n);
  }
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!ok) errno = error;
  return ok && closed;
}
