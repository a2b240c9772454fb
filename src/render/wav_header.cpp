#include "render/wav_header.h"

#include "catalogue/archive_layout.h"

namespace {

void put_bytes(unsigned char* at, const char* text, int count) {
  for (int i = 0; i < count; ++i) at[i] = static_cast<unsigned char>(text[i]);
}

void put_u16(unsigned char* at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFFu);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFFu);
}

void put_u32(unsigned char* at, uint32_t value) {
  put_u16(at, value & 0xFFFFu);
  put_u16(at + 2, value >> 16);
}

}  // namespace

void write_wav_header(unsigned char* buffer, int32_t data_size) {
  const uint32_t size = static_cast<uint32_t>(data_size);
  put_bytes(buffer + 0, "RIFF", 4);
  put_u32(buffer + 4, size + 36u);
  put_bytes(buffer + 8, "WAVEfmt ", 8);
  put_u32(buffer + 16, 16);  // format chunk body size
  put_u16(buffer + 20, 1);   // integer PCM
  put_u16(buffer + 22, 2);   // channels
  put_u32(buffer + 24, SAMPLE_RATE);
  put_u32(buffer + 28, BYTES_PER_SECOND);
  put_u16(buffer + 32, BYTES_PER_FRAME);
  put_u16(buffer + 34, 16);  // bits per sample
  put_bytes(buffer + 36, "data", 4);
  put_u32(buffer + 40, size);
}
