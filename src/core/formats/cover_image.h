// A front cover for the files: a PNG or JPEG picture, as a FLAC picture block
// describes it, carried by each format its own way.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/output_format.h"

namespace loopcut {

// Reads the type, width, height, depth and palette of a PNG or JPEG picture
// from its bytes, which `cover` then holds. "" when it is one, else why not:
// its kind, or its structure as far as a reader needs it (PNG: the header
// chunk first and once, image data, the end chunk last, every chunk's length
// within the file and its CRC; JPEG: the start, a frame header, a scan, the end,
// every segment's length within the file). Looks at nothing but `bytes`,
// whose size is the caller's to bound (MAX_COVER_BYTES).
std::string read_cover(std::vector<unsigned char> bytes, cover_image* cover);

// Whether `bytes` begin as a PNG or a JPEG picture does.
bool cover_kind(const std::vector<unsigned char>& bytes);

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

// The body of a FLAC picture block of front_cover_fields, what a FLAC file
// holds and what METADATA_BLOCK_PICTURE carries in a Vorbis comment as
// base64: these bytes, then the cover's own (cover.data). They are written
// from the cover where it lies, never copied whole: a cover may be 16 MB, and
// every encoder of a run writes it.
std::vector<unsigned char> picture_block_head(const cover_image& cover);

// The length of the whole picture block, head and picture.
int64_t picture_block_bytes(const cover_image& cover);

// The length of the picture block in base64 (RFC 4648, with padding).
int64_t picture_text_bytes(const cover_image& cover);

// Characters `at` to `at + n` of the picture block in base64, into `text`:
// made from the cover as they are needed, a page at a time.
void picture_text(const cover_image& cover, int64_t at, size_t n, unsigned char* text);

}  // namespace loopcut
