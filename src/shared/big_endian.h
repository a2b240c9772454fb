// The few numbers that a file format stores most significant byte first,
// byte by byte, whatever the host's byte order: ID3v2's sizes.
#pragma once

#include <cstdint>

// A "syncsafe" 28-bit number, as ID3v2 stores its sizes: four bytes of seven
// bits each, the top bit of every byte clear, so that no size looks like an
// MPEG frame's sync. `value` must be below 2^28.
inline void store_syncsafe_u28(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>((value >> (7 * (3 - i))) & 0x7Fu);
}
