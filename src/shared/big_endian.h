// The numbers that a file format stores most significant byte first, byte by
// byte, whatever the host's byte order: PNG's and JPEG's dimensions, FLAC's
// picture block, stream info and seek points, ID3v2's sizes.
#pragma once

#include <cstdint>

inline uint16_t load_u16_be(const unsigned char* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

inline uint32_t load_u32_be(const unsigned char* at) {
  return (static_cast<uint32_t>(load_u16_be(at)) << 16) | load_u16_be(at + 2);
}

inline void store_u32_be(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (8 * (3 - i))) & 0xFFu);
}

inline void store_u16_be(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value >> 8);
  at[1] = static_cast<unsigned char>(value & 0xFFu);
}

inline void store_u64_be(unsigned char* at, uint64_t value) {
  store_u32_be(at, static_cast<uint32_t>(value >> 32));
  store_u32_be(at + 4, static_cast<uint32_t>(value & 0xFFFFFFFFu));
}

// A "syncsafe" 28-bit number, as ID3v2 stores its sizes: four bytes of seven
// bits each, the top bit of every byte clear, so that no size looks like an
// MPEG frame's sync. `value` must be below 2^28.
inline void store_syncsafe_u28(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (7 * (3 - i))) & 0x7Fu);
}
