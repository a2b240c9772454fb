/*
 * Lays the header out at fixed offsets, tags copied as plain characters and numbers stored
 * little-endian, so its bytes are the same on every host.
 */
#include "render/wav_header.h"

#include "shared/little_endian.h"
#include "shared/types.h"

namespace {

void put_text(unsigned char* at, const char* text, int count) {
  for (int i = 0; i < count; ++i) at[i] = static_cast<unsigned char>(text[i]);
}

}  // namespace

void write_wav_header(unsigned char* buffer, int32_t data_size) {
  const uint32_t size = static_cast<uint32_t>(data_size);
  put_text(buffer + 0, "RIFF", 4);
  // RIFF's size leaves out the first 8 bytes, hence 44 - 8 = 36: 176400 data bytes give 176436.
  store_u32(buffer + 4, size + 36u);
  put_text(buffer + 8, "WAVEfmt ", 8);
  store_u32(buffer + 16, 16);  // format chunk body size
  store_u16(buffer + 20, 1);   // integer PCM
  store_u16(buffer + 22, 2);   // channels
  store_u32(buffer + 24, SAMPLE_RATE);
  store_u32(buffer + 28, BYTES_PER_SECOND);
  store_u16(buffer + 32, BYTES_PER_FRAME);
  store_u16(buffer + 34, 16);  // bits per sample
  put_text(buffer + 36, "data", 4);
  store_u32(buffer + 40, size);
}
