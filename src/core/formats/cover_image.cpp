#include "formats/cover_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "shared/big_endian.h"

namespace loopcut {

namespace {

constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t FRONT_COVER = 3;

// PNG's CRC-32 (reflected, polynomial 0xEDB88320), a byte at a time from a
// table made at compile time.
constexpr std::array<uint32_t, 256> CRC_TABLE = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

uint32_t png_crc(const unsigned char* bytes, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool is_chunk_type(const unsigned char* type) {
  return std::all_of(type, type + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// PNG: after the signature, chunks, each its length, type, data and CRC,
// all within the file: the header (IHDR) first and once, image data (IDAT),
// and the end (IEND) last. A palette (PLTE), where the picture has one, comes
// before the image data and gives the number of colours.
std::string read_png(const std::vector<unsigned char>& bytes, cover_image* cover) {
  if (bytes.size() < 33 || std::memcmp(&bytes[12], "IHDR", 4) != 0) return "its PNG header is missing";
  cover->mime_type = "image/png";
  cover->width = load_u32_be(&bytes[16]);
  cover->height = load_u32_be(&bytes[20]);
  const uint32_t bit_depth = bytes[24];
  const uint32_t color_type = bytes[25];
  const uint32_t channels = color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
  cover->depth = bit_depth * channels;
  cover->colors = 0;
  if (load_u32_be(&bytes[8]) != 13 || cover->width == 0 || cover->height == 0) return "its PNG header is damaged";
  bool image_data = false;
  for (size_t at = 8; at < bytes.size();) {
    const size_t left = bytes.size() - at;
    if (left < 12 || load_u32_be(&bytes[at]) > left - 12) return "its PNG chunks run past the end of the file";
    const size_t length = load_u32_be(&bytes[at]);
    const unsigned char* type = &bytes[at + 4];
    if (load_u32_be(type + 4 + length) != png_crc(type, 4 + length)) {
      return "its PNG chunk " + (is_chunk_type(type) ? std::string(type, type + 4) : std::string("at byte ") +
                                 std::to_string(at)) + " fails its CRC";
    }
    // A decoder takes one header, the first: a picture with another is none.
    if (at > 8 && std::memcmp(type, "IHDR", 4) == 0) return "it has a second PNG header (IHDR chunk)";
    at += 12 + length;
    if (std::memcmp(type, "PLTE", 4) == 0 && color_type == 3 && !image_data) cover->colors = static_cast<uint32_t>(length / 3);
    if (std::memcmp(type, "IDAT", 4) == 0) image_data = true;
    if (std::memcmp(type, "IEND", 4) == 0) {
      if (!image_data) break;
      return at == bytes.size() ? "" : "it goes on after its PNG end (IEND chunk)";
    }
  }
  return image_data ? "it has no PNG end (IEND chunk)" : "it has no PNG image data (IDAT chunk)";
}

bool is_restart(unsigned char marker) { return marker >= 0xD0 && marker <= 0xD7; }

// JPEG: after the start marker (SOI), segments, each its marker and length
// within the file: a frame header (any SOF marker), which says the size and
// the components, then a scan (SOS) and its entropy-coded data, up to the
// end marker (EOI).
std::string read_jpeg(const std::vector<unsigned char>& bytes, cover_image* cover) {
  bool framed = false;
  bool scanned = false;
  size_t at = 2;
  while (at + 2 <= bytes.size()) {
    if (bytes[at] != 0xFF) return "its JPEG markers are damaged";
    const unsigned char marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || is_restart(marker)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || (marker == 0xDA && !framed)) {
      if (!framed) return "it has no JPEG frame header";
      return scanned ? "" : "it has no JPEG scan (SOS marker)";
    }
    const size_t length = at + 4 <= bytes.size() ? load_u16_be(&bytes[at + 2]) : 0;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && !framed) {
      if (length < 8 || at + 2 + length > bytes.size()) return "its JPEG frame header is damaged";
      cover->mime_type = "image/jpeg";
      cover->height = load_u16_be(&bytes[at + 5]);
      cover->width = load_u16_be(&bytes[at + 7]);
      cover->depth = static_cast<uint32_t>(bytes[at + 4]) * bytes[at + 9];
      cover->colors = 0;
      if (cover->width == 0 || cover->height == 0) return "its JPEG frame header is damaged";
      framed = true;
    }
    if (length < 2 || at + 2 + length > bytes.size()) return "its JPEG segments run past the end of the file";
    at += 2 + length;
    if (marker == 0xDA) {
      // The scan's data runs to the next marker: a 0xFF not followed by 0
      // (a stuffed byte) nor by a restart marker.
      scanned = true;
      while (at + 1 < bytes.size() &&
             (bytes[at] != 0xFF || bytes[at + 1] == 0x00 || is_restart(bytes[at + 1]))) {
        ++at;
      }
    }
  }
  if (!framed) return "it has no JPEG frame header";
  return scanned ? "it has no JPEG end (EOI marker)" : "it has no JPEG scan (SOS marker)";
}

void put_u32(std::vector<unsigned char>& out, uint32_t value) {
  unsigned char bytes[4];
  store_u32_be(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

namespace {

bool is_png(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= sizeof PNG_SIGNATURE && std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

bool is_jpeg(const std::vector<unsigned char>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace

void free_cover(cover_image* cover) { delete cover; }

bool cover_kind(const std::vector<unsigned char>& bytes) { return is_png(bytes) || is_jpeg(bytes); }

std::string read_cover(std::vector<unsigned char> bytes, cover_image* cover) {
  const std::string why = is_png(bytes)    ? read_png(bytes, cover)
                          : is_jpeg(bytes) ? read_jpeg(bytes, cover)
                                           : "it is not a PNG or JPEG picture";
  if (why.empty()) cover->data = std::move(bytes);
  return why;
}

picture_fields front_cover_fields(const cover_image& cover) {
  return {.type = FRONT_COVER,
          .mime_type = cover.mime_type,
          .description = "",
          .width = cover.width,
          .height = cover.height,
          .depth = cover.depth,
          .colors = cover.colors,
          .data = cover.data};
}

std::vector<unsigned char> picture_block_head(const cover_image& cover) {
  const picture_fields fields = front_cover_fields(cover);
  std::vector<unsigned char> head;
  const size_t mime_length = std::strlen(fields.mime_type);
  put_u32(head, fields.type);
  put_u32(head, static_cast<uint32_t>(mime_length));
  head.insert(head.end(), fields.mime_type, fields.mime_type + mime_length);
  put_u32(head, static_cast<uint32_t>(fields.description.size()));
  head.insert(head.end(), fields.description.begin(), fields.description.end());
  put_u32(head, fields.width);
  put_u32(head, fields.height);
  put_u32(head, fields.depth);
  put_u32(head, fields.colors);
  put_u32(head, static_cast<uint32_t>(fields.data.size()));
  return head;
}

int64_t picture_block_bytes(const cover_image& cover) {
  const picture_fields fields = front_cover_fields(cover);
  // Eight numbers of four bytes each, beside the texts and the picture.
  return 32 + static_cast<int64_t>(std::strlen(fields.mime_type) + fields.description.size() + fields.data.size());
}

int64_t picture_text_bytes(const cover_image& cover) { return (picture_block_bytes(cover) + 2) / 3 * 4; }

void picture_text(const cover_image& cover, int64_t at, size_t n, unsigned char* text) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::vector<unsigned char> head = picture_block_head(cover);
  const auto head_bytes = static_cast<int64_t>(head.size());
  const int64_t block_bytes = head_bytes + static_cast<int64_t>(cover.data.size());
  const auto byte_at = [&](int64_t i) -> uint32_t {
    if (i >= block_bytes) return 0;
    return i < head_bytes ? head[static_cast<size_t>(i)] : cover.data[static_cast<size_t>(i - head_bytes)];
  };
  const int64_t end = at + static_cast<int64_t>(n);
  // Each group of four characters holds three bytes, the last group fewer,
  // made up with '='.
  for (int64_t group = at / 4; group * 4 < end; ++group) {
    const int64_t first = group * 3;
    const uint32_t bits = (byte_at(first) << 16) | (byte_at(first + 1) << 8) | byte_at(first + 2);
    const unsigned char digits[4] = {
        static_cast<unsigned char>(DIGITS[(bits >> 18) & 63]), static_cast<unsigned char>(DIGITS[(bits >> 12) & 63]),
        static_cast<unsigned char>(first + 1 < block_bytes ? DIGITS[(bits >> 6) & 63] : '='),
        static_cast<unsigned char>(first + 2 < block_bytes ? DIGITS[bits & 63] : '=')};
    for (int64_t i = std::max(group * 4, at); i < std::min(group * 4 + 4, end); ++i) {
      *text++ = digits[i - group * 4];
    }
  }
}

}  // namespace loopcut
