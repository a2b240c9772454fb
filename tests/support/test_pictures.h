// Hand-made PNG and JPEG pictures whose structure is whole, as a cover must
// be: their headers as the tests ask, no real image behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The CRC-32 of PNG's chunks, bit by bit: slow, plain, and apart
// from the tool's own table-driven one.
uint32_t bitwise_crc(const unsigned char* bytes, size_t n);

// A PNG's chunk onto `png`: its length, its type, its data, and its CRC-32
// (computed here bit by bit, apart from the tool's own).
void append_png_chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data);

// A PNG of `width` x `height` pixels of `bit_depth` bits and `color_type`:
// the signature, the header, a gamma chunk, a palette of `colors` entries
// (none for 0), `image_bytes` of image data and the end chunk.
std::vector<unsigned char> test_png(uint32_t width, uint32_t height, unsigned char bit_depth, unsigned char color_type,
                                    size_t colors, size_t image_bytes = 20);

// A JPEG: its start, an application segment, a frame header (SOF0) of
// `width` x `height` pixels in `components` components of 8 bits, a scan
// (SOS) whose data holds a stuffed 0xFF and a restart marker, and the end.
std::vector<unsigned char> test_jpeg(uint16_t width, uint16_t height, unsigned char components);
