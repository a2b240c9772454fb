// Every number that goes to or comes from a file: little-endian, byte by byte,
// whatever the host's byte order.
#pragma once

#include <cstdint>

inline uint16_t load_u16(const unsigned char* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// The same 16 bits are reread as two's complement: bytes FE FF load as 65534, which becomes -2.
inline int16_t load_i16(const unsigned char* at) { return static_cast<int16_t>(load_u16(at)); }

inline uint32_t load_u32(const unsigned char* at) {
  // The high half is widened before the shift, since a uint16_t would promote to int, where 0x8000
  // << 16 does not fit.
  return static_cast<uint32_t>(load_u16(at)) | (static_cast<uint32_t>(load_u16(at + 2)) << 16);
}

inline void store_u16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFFu);
  at[1] = static_cast<unsigned char>(value >> 8);
}

inline void store_i16(unsigned char* at, int16_t value) { store_u16(at, static_cast<uint16_t>(value)); }

inline void store_u32(unsigned char* at, uint32_t value) {
  store_u16(at, static_cast<uint16_t>(value & 0xFFFFu));
  store_u16(at + 2, static_cast<uint16_t>(value >> 16));
}

// Low half first, so that all eight bytes run from least to most significant.
inline void store_u64(unsigned char* at, uint64_t value) {
  store_u32(at, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  store_u32(at + 4, static_cast<uint32_t>(value >> 32));
}
