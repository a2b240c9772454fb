// What a cover's picture block says of it, read from hand-made PNG and JPEG
// headers: its type, size, depth in bits per pixel, and a PNG palette's
// number of colours.
#include "formats/cover_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/big_endian.h"

namespace {

// A PNG's chunk: its length, its type, its data, a checksum (which the
// reader does not look at).
void append_chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
  unsigned char length[4];
  store_u32_be(length, static_cast<uint32_t>(data.size()));
  png.insert(png.end(), length, length + 4);
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  png.insert(png.end(), {0, 0, 0, 0});
}

// A PNG of `width` x `height` pixels of `bit_depth` bits and `color_type`,
// with a palette of `colors` entries (none for 0) after a gamma chunk.
std::vector<unsigned char> png(uint32_t width, uint32_t height, unsigned char bit_depth, unsigned char color_type,
                               size_t colors) {
  std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header(13, 0);
  store_u32_be(&header[0], width);
  store_u32_be(&header[4], height);
  header[8] = bit_depth;
  header[9] = color_type;
  append_chunk(bytes, "IHDR", header);
  append_chunk(bytes, "gAMA", {0, 0, 0xB1, 0x8F});
  if (colors > 0) append_chunk(bytes, "PLTE", std::vector<unsigned char>(3 * colors, 0x40));
  append_chunk(bytes, "IDAT", std::vector<unsigned char>(20, 0));
  append_chunk(bytes, "IEND", {});
  return bytes;
}

// A JPEG's start, an application segment, and a frame header (SOF0) of
// `height` x `width` pixels in `components` components of 8 bits.
std::vector<unsigned char> jpeg(uint16_t width, uint16_t height, unsigned char components) {
  std::vector<unsigned char> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0, 6, 'J', 'F', 'I', 'F'};
  bytes.insert(bytes.end(), {0xFF, 0xC0, 0, static_cast<unsigned char>(8 + 3 * components), 8,
                             static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height & 0xFF),
                             static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width & 0xFF),
                             components});
  for (unsigned char c = 0; c < components; ++c) bytes.insert(bytes.end(), {static_cast<unsigned char>(c + 1), 0x11, 0});
  bytes.insert(bytes.end(), {0xFF, 0xD9});
  return bytes;
}

struct cover_case {
  const char* what;
  std::vector<unsigned char> bytes;
  const char* mime_type;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint32_t colors;
};

TEST(CoverImage, SizeDepthAndPaletteAsThePicturesHeadersGiveThem) {
  const cover_case cases[] = {
      // A palette of 5 colours is 15 bytes; a palette's index is the pixel.
      {"a palette of 5, 8 bits an index", png(32, 24, 8, 3, 5), "image/png", 32, 24, 8, 5},
      {"a palette of 2, 1 bit an index", png(7, 3, 1, 3, 2), "image/png", 7, 3, 1, 2},
      {"a palette of 256", png(640, 480, 8, 3, 256), "image/png", 640, 480, 8, 256},
      // Colour types 0, 2, 4 and 6 keep no palette: grey, RGB, grey and
      // alpha, RGBA, of 1, 3, 2 and 4 samples.
      {"grey, 16 bits", png(100, 50, 16, 0, 0), "image/png", 100, 50, 16, 0},
      {"RGB, 8 bits, with a suggested palette", png(300, 200, 8, 2, 16), "image/png", 300, 200, 24, 0},
      {"grey and alpha", png(1, 1, 8, 4, 0), "image/png", 1, 1, 16, 0},
      {"RGBA, 16 bits", png(2, 2, 16, 6, 0), "image/png", 2, 2, 64, 0},
      {"a JPEG in three components", jpeg(1280, 720, 3), "image/jpeg", 1280, 720, 24, 0},
      {"a grey JPEG", jpeg(64, 48, 1), "image/jpeg", 64, 48, 8, 0},
  };
  for (const cover_case& c : cases) {
    SCOPED_TRACE(c.what);
    cover_image cover;
    ASSERT_EQ(read_cover(c.bytes, &cover), "");
    EXPECT_EQ(std::string(cover.mime_type), c.mime_type);
    EXPECT_EQ(cover.width, c.width);
    EXPECT_EQ(cover.height, c.height);
    EXPECT_EQ(cover.depth, c.depth);
    EXPECT_EQ(cover.colors, c.colors);
    EXPECT_EQ(cover.data, c.bytes);
  }
}

}  // namespace
