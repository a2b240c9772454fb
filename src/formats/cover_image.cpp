/*
 * Recognizes a PNG or JPEG picture by its first bytes, reads its dimensions and depth from the
 * headers without decoding the image, and serializes it as a FLAC picture block or base64 text.
 * read_cover picks read_png or read_jpeg, and either returns the reason for a refusal or fills in
 * the cover. picture_block and picture_block_bytes both start from front_cover_fields, so the
 * length announced and the bytes written agree.
 */
#include "formats/cover_image.h"

#include <cstring>
#include <utility>

#include "shared/big_endian.h"

namespace {

constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t FRONT_COVER = 3;

// PNG: the header chunk comes first; a palette, where the picture has one,
// before the image data.
std::string read_png(const std::vector<unsigned char>& bytes, cover_image* cover) {
  // 33 bytes are the 8 of the signature and the whole IHDR chunk: length, type, 13 bytes of data
  // and checksum. The fixed offsets below rely on this check.
  if (bytes.size() < 33 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return "its PNG header is missing";
  cover->mime_type = "image/png";
  cover->width = load_u32_be(&bytes[16]);
  cover->height = load_u32_be(&bytes[20]);
  const uint32_t bit_depth = bytes[24];
  const uint32_t color_type = bytes[25];
  // Samples per pixel: 3 for RGB, 2 for gray with alpha, 4 for RGB with alpha, 1 for gray or
  // palette indices. An 8-bit RGBA picture so gets a depth of 32.
  const uint32_t channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
  cover->depth = bit_depth * channels;
  cover->colors = 0;
  for (size_t at = 8; color_type == 3 && at + 8 <= bytes.size();) {
    const uint32_t length = load_u32_be(&bytes[at]);
    if (std::memcmp(&bytes[at + 4], "PLTE", 4) == 0) {
      // A palette entry is three bytes, so a chunk of 768 bytes means 256 colors.
      cover->colors = length / 3;
      break;
    }
    // A length beyond the whole file ends the search, which also keeps such a value out of the sum
    // below.
    if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0 || length > bytes.size()) break;
    // The 12 bytes around a chunk's data are its length, type and checksum.
    at += 12 + static_cast<size_t>(length);
  }
  if (cover->width == 0 || cover->height == 0) return "its PNG header is damaged";
  return "";
}

// JPEG: the frame header (any SOF marker) says the size and the components.
std::string read_jpeg(const std::vector<unsigned char>& bytes, cover_image* cover) {
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return "its JPEG markers are damaged";
    const unsigned char marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker's two, hence the 2 + length wherever
    // a segment's end is worked out.
    const size_t length = load_u16_be(&bytes[at + 2]);
    // C4, C8 and CC lie in the SOF range but are not frame headers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // A length of 8 reaches exactly to bytes[at + 9], the component count, the last byte read
      // below.
      if (length < 8 || at + 2 + length > bytes.size()) return "its JPEG frame header is damaged";
      cover->mime_type = "image/jpeg";
      cover->height = load_u16_be(&bytes[at + 5]);
      cover->width = load_u16_be(&bytes[at + 7]);
      // Bits per sample times components: 8 * 3 = 24 for the usual color picture.
      cover->depth = static_cast<uint32_t>(bytes[at + 4]) * bytes[at + 9];
      cover->colors = 0;
      if (cover->width == 0 || cover->height == 0) return "its JPEG frame header is damaged";
      return "";
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // the end, or the image data, before any frame header
    at += 2 + length;
  }
  return "it has no JPEG frame header";
}

void put_u32(std::vector<unsigned char>& out, uint32_t value) {
  unsigned char bytes[4];
  store_u32_be(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

std::string read_cover(std::vector<unsigned char> bytes, cover_image* cover) {
  if (static_cast<int64_t>(bytes.size()) > MAX_COVER_BYTES) {
    return "it is too large: " + std::to_string(bytes.size()) + " bytes, at most " + std::to_string(MAX_COVER_BYTES);
  }
  std::string why = "it is not a PNG or JPEG picture";
  if (bytes.size() >= sizeof PNG_SIGNATURE && std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
    why = read_png(bytes, cover);
  } else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    why = read_jpeg(bytes, cover);
  }
  // The bytes move only after the readers are done with them. On a refusal cover->data stays as it
  // was, though other fields may already be set.
  if (why.empty()) cover->data = std::move(bytes);
  return why;
}

// The data is a view into cover.data, not a copy, so the cover must outlive the result and keep
// its data unchanged.
picture_fields front_cover_fields(const cover_image& cover) {
  return {FRONT_COVER, cover.mime_type, "", cover.width, cover.height, cover.depth, cover.colors, cover.data};
}

std::vector<unsigned char> picture_block(const cover_image& cover) {
  const picture_fields fields = front_cover_fields(cover);
  std::vector<unsigned char> block;
  block.reserve(static_cast<size_t>(picture_block_bytes(cover)));
  const size_t mime_length = std::strlen(fields.mime_type);
  put_u32(block, fields.type);
  put_u32(block, static_cast<uint32_t>(mime_length));
  block.insert(block.end(), fields.mime_type, fields.mime_type + mime_length);
  put_u32(block, static_cast<uint32_t>(fields.description.size()));
  block.insert(block.end(), fields.description.begin(), fields.description.end());
  put_u32(block, fields.width);
  put_u32(block, fields.height);
  put_u32(block, fields.depth);
  put_u32(block, fields.colors);
  put_u32(block, static_cast<uint32_t>(fields.data.size()));
  block.insert(block.end(), fields.data.begin(), fields.data.end());
  return block;
}

int64_t picture_block_bytes(const cover_image& cover) {
  const picture_fields fields = front_cover_fields(cover);
  // Eight numbers of four bytes each, beside the texts and the picture.
  return 32 + static_cast<int64_t>(std::strlen(fields.mime_type) + fields.description.size() + fields.data.size());
}

std::string base64(const std::vector<unsigned char>& bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four digits for each group of three bytes, begun or full: 4 bytes take (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    const uint32_t second = left > 1 ? bytes[i + 1] : 0u;
    const uint32_t third = left > 2 ? bytes[i + 2] : 0u;
    const uint32_t group = (static_cast<uint32_t>(bytes[i]) << 16) | (second << 8) | third;
    text += DIGITS[(group >> 18) & 63];
    text += DIGITS[(group >> 12) & 63];
    // Missing bytes count as zero in the group, and '=' stands for each digit that would hold
    // nothing else: the single byte 0x4D becomes "TQ==".
    text += left > 1 ? DIGITS[(group >> 6) & 63] : '=';
    text += left > 2 ? DIGITS[group & 63] : '=';
  }
  return text;
}
