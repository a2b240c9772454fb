// What a cover's picture block says of it, read from hand-made PNG and JPEG
// pictures: its type, size, depth in bits per pixel, and a PNG palette's
// number of colours; and the damaged ones refused, each with its reason.
#include "formats/cover_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/big_endian.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

// `bytes` with `more` after them.
std::vector<unsigned char> with_bytes(std::vector<unsigned char> bytes, const std::vector<unsigned char>& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// `bytes` without the `count` bytes from `at` on.
std::vector<unsigned char> without(std::vector<unsigned char> bytes, size_t at, size_t count) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
  return bytes;
}

// `bytes` with byte `at` replaced by `value`.
std::vector<unsigned char> with_byte(std::vector<unsigned char> bytes, size_t at, unsigned char value) {
  bytes[at] = value;
  return bytes;
}

// test_jpeg's picture with a Huffman table and a second scan before its end.
std::vector<unsigned char> two_scans() {
  std::vector<unsigned char> bytes = test_jpeg(64, 48, 1);
  bytes.insert(bytes.end() - 2, {0xFF, 0xC4, 0, 3, 0x10, 0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 63, 0x21, 0x77, 0x88});
  return bytes;
}

// The PNG `chunks` after the signature, each a type and its data.
std::vector<unsigned char> png_of(const std::vector<std::pair<const char*, std::vector<unsigned char>>>& chunks) {
  std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [type, data] : chunks) append_png_chunk(bytes, type, data);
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
      {"a palette of 5, 8 bits an index", test_png(32, 24, 8, 3, 5), "image/png", 32, 24, 8, 5},
      {"a palette of 2, 1 bit an index", test_png(7, 3, 1, 3, 2), "image/png", 7, 3, 1, 2},
      {"a palette of 256", test_png(640, 480, 8, 3, 256), "image/png", 640, 480, 8, 256},
      // Colour types 0, 2, 4 and 6 keep no palette: grey, RGB, grey and
      // alpha, RGBA, of 1, 3, 2 and 4 samples.
      {"grey, 16 bits", test_png(100, 50, 16, 0, 0), "image/png", 100, 50, 16, 0},
      {"RGB, 8 bits, with a suggested palette", test_png(300, 200, 8, 2, 16), "image/png", 300, 200, 24, 0},
      {"grey and alpha", test_png(1, 1, 8, 4, 0), "image/png", 1, 1, 16, 0},
      {"RGBA, 16 bits", test_png(2, 2, 16, 6, 0), "image/png", 2, 2, 64, 0},
      {"a JPEG in three components", test_jpeg(1280, 720, 3), "image/jpeg", 1280, 720, 24, 0},
      {"a grey JPEG", test_jpeg(64, 48, 1), "image/jpeg", 64, 48, 8, 0},
      {"a JPEG of two scans, a table between them, as a progressive one", two_scans(), "image/jpeg", 64, 48, 8, 0},
      {"a JPEG with bytes after its end", with_bytes(test_jpeg(64, 48, 1), {0, 0, 0}), "image/jpeg", 64, 48, 8, 0},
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

// Each damage that a reader would stumble on, refused with what it is:
// test_png(32, 24, 8, 3, 5) is the signature (8 bytes), IHDR (25), gAMA (16),
// PLTE (27), IDAT (32) and IEND (12); test_jpeg(64, 48, 1) its start (2),
// APP0 (8), SOF0 (13), SOS (10) and its data (7), and the end (2).
TEST(CoverImage, DamagedPicturesAreRefusedWithTheirReason) {
  const std::vector<unsigned char> png = test_png(32, 24, 8, 3, 5);
  const std::vector<unsigned char> jpeg = test_jpeg(64, 48, 1);
  ASSERT_EQ(png.size(), 120u);
  ASSERT_EQ(jpeg.size(), 42u);
  std::vector<unsigned char> header(13, 0);
  store_u32_be(&header[0], 32);
  store_u32_be(&header[4], 24);
  header[8] = 8;
  const std::vector<unsigned char> image(20, 0x5A);
  const std::pair<std::vector<unsigned char>, const char*> cases[] = {
      {std::vector<unsigned char>(png.begin(), png.begin() + 33), "it has no PNG image data (IDAT chunk)"},
      {png_of({{"IHDR", header}, {"IEND", {}}, {"IDAT", image}}), "it has no PNG image data (IDAT chunk)"},
      {png_of({{"IHDR", header}, {"IHDR", header}, {"IDAT", image}, {"IEND", {}}}),
       "it has a second PNG header (IHDR chunk)"},
      {without(png, 108, 12), "it has no PNG end (IEND chunk)"},
      {with_bytes(png, {0}), "it goes on after its PNG end (IEND chunk)"},
      {with_bytes(png, png), "it goes on after its PNG end (IEND chunk)"},
      {with_byte(png, 90, 0x5B), "its PNG chunk IDAT fails its CRC"},
      {with_byte(png, 119, static_cast<unsigned char>(png[119] ^ 1)), "its PNG chunk IEND fails its CRC"},
      {with_byte(png, 37, '1'), "its PNG chunk at byte 33 fails its CRC"},
      {with_byte(png, 78, 0x10), "its PNG chunks run past the end of the file"},  // IDAT's length 4096 + 20
      {std::vector<unsigned char>(png.begin(), png.begin() + 100), "its PNG chunks run past the end of the file"},
      {std::vector<unsigned char>(png.begin(), png.begin() + 118), "its PNG chunks run past the end of the file"},
      {png_of({{"IHDR", std::vector<unsigned char>(header.begin(), header.end() - 1)}, {"IDAT", image}, {"IEND", {}}}),
       "its PNG header is damaged"},
      {std::vector<unsigned char>(png.begin(), png.begin() + 20), "its PNG header is missing"},
      // The end marker, or the scan, before what must come first.
      {without(jpeg, 23, 17), "it has no JPEG scan (SOS marker)"},
      {without(jpeg, 10, 13), "it has no JPEG frame header"},
      {without(jpeg, 40, 2), "it has no JPEG end (EOI marker)"},
      {without(jpeg, 23, 19), "it has no JPEG scan (SOS marker)"},
      {with_byte(jpeg, 4, 0x40), "its JPEG segments run past the end of the file"},  // APP0 of 16 kB
      {std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 27), "its JPEG segments run past the end of the file"},
      {with_byte(jpeg, 10, 0x00), "its JPEG markers are damaged"},
      {with_byte(jpeg, 13, 7), "its JPEG frame header is damaged"},
  };
  for (const auto& [bytes, reason] : cases) {
    cover_image cover;
    EXPECT_EQ(read_cover(bytes, &cover), reason) << testing::PrintToString(bytes);
    EXPECT_TRUE(cover.data.empty());
  }
}

}  // namespace
