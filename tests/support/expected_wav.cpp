/*
 * Works out a rendered WAV from archive bytes and track offsets and checks a file against it. The
 * options fix the data size, which in turn gives the header. Each 4-byte stereo frame is then
 * traced back to its archive position and compared, unchanged before the fade and scaled by the
 * reference gain within it. The first difference ends the comparison.
 */
#include "expected_wav.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "reference_fade.h"
#include "shared/little_endian.h"

namespace {

void put32(std::vector<unsigned char>& bytes, uint32_t v) {
  unsigned char field[4];
  store_u32(field, v);
  bytes.insert(bytes.end(), field, field + 4);
}

}  // namespace

void PrintTo(const render_case& c, std::ostream* out) {
  *out << "T" << c.track << " repeat " << c.repeat << " fade " << c.fade << " pattern " << c.pattern;
}

// With start 0, loop_start 400, loop_end 1000 and repeat 3, the passes take 1000 + 600 * 2 = 2200
// bytes; a fade of -2 adds 352800.
int64_t expected_data_size(const reference_track& t, int repeat, int fade) {
  const int64_t loop = t.loop_end - t.loop_start;
  int64_t size = (t.loop_end - t.start) + loop * (repeat - 1);
  if (fade < 0) size += int64_t{-fade} * 176400;
  return size;
}

std::vector<unsigned char> expected_header(uint32_t data_size) {
  std::vector<unsigned char> h = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out the file's first 8 bytes: 44 - 8 = 36.
  put32(h, data_size + 36);
  for (char c : std::string("WAVEfmt ")) h.push_back(static_cast<unsigned char>(c));
  // Little-endian fields: 16 bytes of format, PCM, 2 channels, 44100 Hz, 176400 bytes a second, 4
  // bytes a frame, 16 bits.
  const unsigned char format[] = {0x10, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0};
  h.insert(h.end(), std::begin(format), std::end(format));
  for (char c : std::string("data")) h.push_back(static_cast<unsigned char>(c));
  put32(h, data_size);
  return h;
}

std::string compare_wav(const unsigned char* wav, size_t wav_size, const unsigned char* archive, size_t archive_size,
                        const reference_track& t, int repeat, int fade, int pattern) {
  const int64_t data_size = expected_data_size(t, repeat, fade);
  // Checked first, because the comparisons below read wav without looking at its size again.
  if (static_cast<int64_t>(wav_size) != 44 + data_size) {
    return "file is " + std::to_string(wav_size) + " bytes, expected " + std::to_string(44 + data_size);
  }
  if (std::memcmp(wav, expected_header(static_cast<uint32_t>(data_size)).data(), 44) != 0) return "header differs";
  if (archive_size < static_cast<size_t>(t.loop_end)) return "archive too short for the track";

  // Data byte q is the track played with its loop going on for ever: the
  // first pass byte for byte from start, every later byte wrapping in the loop.
  // A positive fade covers the last W bytes of the passes, a negative one the
  // W bytes after them.
  const int64_t first_pass = t.loop_end - t.start;
  const int64_t loop = t.loop_end - t.loop_start;
  const int64_t passes = first_pass + loop * (repeat - 1);
  const int64_t window = int64_t{std::abs(fade)} * 176400;
  // Without a fade this is the data's end, so no frame is scaled. A window longer than the passes
  // makes it negative, and the fade is then already under way at the first frame.
  const int64_t fade_from = fade > 0 ? passes - window : fade < 0 ? passes : data_size;
  const int32_t window_frames = std::abs(fade) * 44100;
  for (int64_t q = 0; q < data_size; q += 4) {
    // With a first pass of 1000 bytes, a loop of 600 and loop_start 400, q = 1700 maps to 400 +
    // 700 % 600 = 500.
    const int64_t source = q < first_pass ? t.start + q : t.loop_start + (q - first_pass) % loop;
    const unsigned char* want = archive + source;
    const unsigned char* got = wav + 44 + q;
    if (q < fade_from) {
      if (std::memcmp(want, got, 4) != 0) return "unfaded data byte " + std::to_string(q) + " differs";
      continue;
    }
    const int32_t index = static_cast<int32_t>((q - fade_from) / 4);
    const double gain = reference_gain(pattern, index, window_frames);
    for (int channel = 0; channel < 2; ++channel) {
      const int16_t expected = reference_scale(load_i16(want + 2 * channel), gain);
      const int16_t actual = load_i16(got + 2 * channel);
      if (actual != expected) {
        return "faded frame " + std::to_string(index) + " channel " + std::to_string(channel) + " is " +
               std::to_string(actual) + ", expected " + std::to_string(expected);
      }
    }
  }
  return "";
}
