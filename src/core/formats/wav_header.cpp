#include "formats/wav_header.h"

#include "shared/little_endian.h"
#include "shared/types.h"

#include <vector>

namespace loopcut {

namespace {

void put_text(unsigned char* at, const char* text, int count) {
  for (int i = 0; i < count; ++i) at[i] = static_cast<unsigned char>(text[i]);
}

struct info_tag {
  const char* name;
  const char* field;
};

constexpr info_tag INFO_FIELDS[] = {
    {"TITLE", "INAM"},  {"ALBUM", "IPRD"},   {"ARTIST", "IART"},      {"DATE", "ICRD"},
    {"GENRE", "IGNR"},  {"COMMENT", "ICMT"}, {"TRACKNUMBER", "ITRK"}, {"ENCODER", "ISFT"},
};

// A field's text with its NUL, and the pad byte that keeps chunks even.
size_t field_bytes(const std::string& text) { return (text.size() + 2) / 2 * 2; }

}  // namespace

void write_wav_header(unsigned char* buffer, int32_t data_size, int32_t trailing_bytes) {
  const uint32_t size = static_cast<uint32_t>(data_size);
  put_text(buffer + 0, "RIFF", 4);
  store_u32(buffer + 4, size + 36u + static_cast<uint32_t>(trailing_bytes));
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

void write_wav_stream_header(unsigned char* buffer) {
  write_wav_header(buffer, 0, 0);
  store_u32(buffer + 4, 0xFFFFFFFFu);
  store_u32(buffer + 40, 0xFFFFFFFFu);
}

void write_smpl_chunk(unsigned char* buffer, int32_t loop_start_frame, int32_t loop_end_frame) {
  put_text(buffer + 0, "smpl", 4);
  store_u32(buffer + 4, SMPL_CHUNK_BYTES - 8);
  store_u32(buffer + 8, 0);       // manufacturer
  store_u32(buffer + 12, 0);      // product
  store_u32(buffer + 16, 1000000000u / SAMPLE_RATE);  // sample period, ns
  store_u32(buffer + 20, 60);     // MIDI unity note
  store_u32(buffer + 24, 0);      // pitch fraction
  store_u32(buffer + 28, 0);      // SMPTE format
  store_u32(buffer + 32, 0);      // SMPTE offset
  store_u32(buffer + 36, 1);      // loops
  store_u32(buffer + 40, 0);      // sampler data bytes
  store_u32(buffer + 44, 0);      // the loop's cue point id
  store_u32(buffer + 48, 0);      // forward
  store_u32(buffer + 52, static_cast<uint32_t>(loop_start_frame));
  store_u32(buffer + 56, static_cast<uint32_t>(loop_end_frame));
  store_u32(buffer + 60, 0);      // fraction
  store_u32(buffer + 64, 0);      // play count: endless
}

const char* info_field(const std::string& name) {
  for (const info_tag& field : INFO_FIELDS) {
    if (name == field.name) return field.field;
  }
  return nullptr;
}

std::vector<unsigned char> info_chunk(std::span<const tag> tags) {
  size_t size = 12;  // "LIST", its size, "INFO"
  for (const tag& t : tags) {
    if (info_field(t.name) != nullptr) size += 8 + field_bytes(t.value);
  }
  if (size == 12) return {};
  std::vector<unsigned char> chunk(size, 0);
  put_text(&chunk[0], "LIST", 4);
  store_u32(&chunk[4], static_cast<uint32_t>(size - 8));
  put_text(&chunk[8], "INFO", 4);
  size_t at = 12;
  for (const tag& t : tags) {
    const char* field = info_field(t.name);
    if (field == nullptr) continue;
    put_text(&chunk[at], field, 4);
    store_u32(&chunk[at + 4], static_cast<uint32_t>(t.value.size() + 1));
    put_text(&chunk[at + 8], t.value.c_str(), static_cast<int>(t.value.size()));  // the NUL and pad stay 0
    at += 8 + field_bytes(t.value);
  }
  return chunk;
}

}  // namespace loopcut
