/*
 * Pins the bytes that the WAV header and smpl chunk writers produce. One test fixes the whole
 * header for empty data, and later ones compare other headers with such a plain header, so only
 * the size fields may differ. The buffers are prefilled with marker bytes in most tests, to expose
 * bytes left unset or written out of bounds.
 */
#include "formats/wav_header.h"

#include <gtest/gtest.h>

#include <array>

using namespace loopcut;

namespace {

using header = std::array<unsigned char, WAV_HEADER_BYTES>;

header make(int32_t data_size) {
  header h;
  // A byte that the writer skips stays 0xEE and fails the comparison with the expected header.
  h.fill(0xEE);
  write_wav_header(h.data(), data_size);
  return h;
}

TEST(WavHeader, EmptyDataGivesTheCanonicalBytes) {
  const header expected = {0x52, 0x49, 0x46, 0x46, 0x24, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
                           0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1,
                           0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(make(0), expected);
}

TEST(WavHeader, SizeFieldsAreLittleEndian) {
  struct size_case {
    int32_t data_size;
    std::array<unsigned char, 4> riff;
    std::array<unsigned char, 4> data;
  };
  // The RIFF size is the data size plus 36. For 176400, or 0x0002B110, the data field starts with
  // 0x10 and the RIFF field with 0x10 + 0x24 = 0x34.
  const size_case cases[] = {
      {176400, {0x34, 0xB1, 0x02, 0x00}, {0x10, 0xB1, 0x02, 0x00}},
      // The largest file: track 7, ten passes, a 30-second tail.
      {297795704, {0x9C, 0x00, 0xC0, 0x11}, {0x78, 0x00, 0xC0, 0x11}},
      {9262244, {0xC8, 0x54, 0x8D, 0x00}, {0xA4, 0x54, 0x8D, 0x00}},
  };
  const header empty = make(0);
  for (const size_case& c : cases) {
    const header h = make(c.data_size);
    SCOPED_TRACE(c.data_size);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(h[4 + i], c.riff[i]);
      EXPECT_EQ(h[40 + i], c.data[i]);
    }
    // Everything else is the same in every header.
    for (size_t i = 0; i < h.size(); ++i) {
      // Skips the two size fields, bytes 4 to 7 and 40 to 43, which the loop above has checked.
      if ((i < 4 || i >= 8) && (i < 40)) {
        EXPECT_EQ(h[i], empty[i]) << "offset " << i;
      }
    }
  }
}

TEST(WavHeader, WritesExactlyFortyFourBytes) {
  unsigned char buffer[WAV_HEADER_BYTES + 8];
  for (unsigned char& b : buffer) b = 0xA5;
  // Starting 4 bytes in leaves a guard of 4 bytes on either side of the header.
  write_wav_header(buffer + 4, 1000);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(buffer[i], 0xA5);
    EXPECT_EQ(buffer[WAV_HEADER_BYTES + 4 + i], 0xA5);
  }
}

TEST(WavHeader, TrailingChunksCountInTheRiffSizeOnly) {
  const header plain = make(1000);
  header with_loop;
  write_wav_header(with_loop.data(), 1000, SMPL_CHUNK_BYTES);
  const std::array<unsigned char, 4> riff = {0x50, 0x04, 0x00, 0x00};  // 1000 + 36 + 68
  for (size_t i = 0; i < with_loop.size(); ++i) {
    // The data size at offset 40 must still say 1000, or a reader would take the trailing chunk
    // for audio.
    EXPECT_EQ(with_loop[i], i >= 4 && i < 8 ? riff[i - 4] : plain[i]) << "offset " << i;
  }
}

TEST(WavHeader, SmplChunkHoldsOneEndlessForwardLoop) {
  std::array<unsigned char, SMPL_CHUNK_BYTES> chunk;
  chunk.fill(0xEE);
  // Track 1: the loop runs from frame 1253274 to frame 5868087.
  write_smpl_chunk(chunk.data(), 1253274, 5868087);
  // The end is the loop's last frame, not the one after it: a loop_end of 23472352 bytes is frame
  // 5868088, so 5868087 is stored. The sample period is 1000000000 / 44100 = 22675.7, rounded
  // down.
  const std::array<unsigned char, SMPL_CHUNK_BYTES> expected = {
      's',  'm',  'p',  'l',  0x3C, 0x00, 0x00, 0x00,  // "smpl", 60 bytes follow
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // manufacturer, product
      0x93, 0x58, 0x00, 0x00,                          // sample period 22675 ns
      0x3C, 0x00, 0x00, 0x00,                          // unity note 60
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // pitch fraction, SMPTE format
      0x00, 0x00, 0x00, 0x00,                          // SMPTE offset
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // one loop, no sampler data
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // cue point 0, forward
      0x9A, 0x1F, 0x13, 0x00, 0x37, 0x8A, 0x59, 0x00,  // start 1253274, end 5868087
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // fraction, endless
  };
  EXPECT_EQ(chunk, expected);
}

}  // namespace
