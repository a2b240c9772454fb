// A front cover for the files: a PNG or JPEG picture, as a FLAC picture block
// describes it, carried by each format its own way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/output_format.h"

// The most a cover may hold: what a FLAC picture block's 24-bit length leaves.
constexpr int64_t MAX_COVER_BYTES = (int64_t{1} << 24) - 1 - 1024;

// Reads the type, width, height, depth and palette of a PNG or JPEG picture
// from its bytes, which `cover` then holds. "" when it is one, else why not.
std::string read_cover(std::vector<unsigned char> bytes, cover_image* cover);

// What a FLAC picture block says of a cover: a front cover (type 3) with no
// description, the picture's type, size, depth and palette, and its bytes.
struct picture_fields {
  uint32_t type;
  const char* mime_type;
  std::string description;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint32_t colors;
  std::span<const unsigned char> data;
};
picture_fields front_cover_fields(const cover_image& cover);

// The body of a FLAC picture block of front_cover_fields: what a FLAC file
// holds, and what METADATA_BLOCK_PICTURE carries in a Vorbis comment, as
// base64.
std::vector<unsigned char> picture_block(const cover_image& cover);

// The length of picture_block(cover).
int64_t picture_block_bytes(const cover_image& cover);

// `bytes` in base64 (RFC 4648, with padding).
std::string base64(const std::vector<unsigned char>& bytes);
