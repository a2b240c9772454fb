// The numbers that a file format stores most significant byte first, byte by
// byte, whatever the host's byte order: PNG's and JPEG's dimensions, FLAC's
// picture block.
#pragma once

#include <cstdint>

inline uint16_t load_u16_be(const unsigned char* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

inline uint32_t load_u32_be(const unsigned char* at) {
  return (static_cast<uint32_t>(load_u16_be(at)) << 16) | load_u16_be(at + 2);
}

inline void store_u32_be(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * (3 - i))) & 0xFFu);
}
