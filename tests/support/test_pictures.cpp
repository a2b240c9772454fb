/*
 * Builds pictures byte by byte in memory, with sizes and checksums that agree with their contents.
 * The PNG is a signature followed by chunks that all pass through one function, which adds length
 * and CRC. The JPEG is written out directly, its segment lengths worked out from the number of
 * components.
 */
#include "test_pictures.h"

#include "shared/big_endian.h"

uint32_t bitwise_crc(const unsigned char* bytes, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= bytes[i];
    // The reflected form of the CRC: bits leave at the low end, so the polynomial is bit-reversed
    // too.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
  }
  return ~c;
}

void append_png_chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
  unsigned char number[4];
  store_u32_be(number, static_cast<uint32_t>(data.size()));
  png.insert(png.end(), number, number + 4);
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, so `start` is taken after the length.
  // For an empty chunk it covers the four type bytes alone.
  store_u32_be(number, bitwise_crc(&png[start], png.size() - start));
  png.insert(png.end(), number, number + 4);
}

std::vector<unsigned char> test_png(uint32_t width, uint32_t height, unsigned char bit_depth, unsigned char color_type,
                                    size_t colors, size_t image_bytes) {
  std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The last three bytes, compression, filter and interlace, stay 0.
  std::vector<unsigned char> header(13, 0);
  store_u32_be(&header[0], width);
  store_u32_be(&header[4], height);
  header[8] = bit_depth;
  header[9] = color_type;
  append_png_chunk(bytes, "IHDR", header);
  append_png_chunk(bytes, "gAMA", {0, 0, 0xB1, 0x8F});
  if (colors > 0) append_png_chunk(bytes, "PLTE", std::vector<unsigned char>(3 * colors, 0x40));
  append_png_chunk(bytes, "IDAT", std::vector<unsigned char>(image_bytes, 0x5A));
  append_png_chunk(bytes, "IEND", {});
  return bytes;
}

std::vector<unsigned char> test_jpeg(uint16_t width, uint16_t height, unsigned char components) {
  std::vector<unsigned char> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0, 6, 'J', 'F', 'I', 'F'};
  // A segment's length counts its own two bytes but not the marker: three components give 8 + 9 =
  // 17.
  bytes.insert(bytes.end(), {0xFF, 0xC0, 0, static_cast<unsigned char>(8 + 3 * components), 8,
                             static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height & 0xFF),
                             static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width & 0xFF),
                             components});
  for (unsigned char c = 0; c < components; ++c) bytes.insert(bytes.end(), {static_cast<unsigned char>(c + 1), 0x11, 0});
  // Two bytes for each component here: three give a length of 12.
  bytes.insert(bytes.end(), {0xFF, 0xDA, 0, static_cast<unsigned char>(6 + 2 * components), components});
  for (unsigned char c = 0; c < components; ++c) bytes.insert(bytes.end(), {static_cast<unsigned char>(c + 1), 0});
  bytes.insert(bytes.end(), {0, 63, 0});
  // 0xFF 0x00 stands for a data byte 0xFF, 0xFF 0xD0 is the restart marker, and 0xFF 0xD9 ends the
  // picture.
  bytes.insert(bytes.end(), {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD9});
  return bytes;
}
