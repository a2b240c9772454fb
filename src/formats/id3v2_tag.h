// An ID3v2.4 tag, which an MP3 file carries in front of its first frame,
// built from a tag list (tag_list.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/output_format.h"

// The ID3v2 header and the bytes that follow it: the tag's header, one text
// frame per tag in UTF-8, in the list's order, and `padding` zero bytes for a
// tag editor to grow into. A tag with a frame of its own is written as that
// frame (TITLE as TIT2, ENCODER as TSSE, TRACKNUMBER as TRCK, with the
// TRACKTOTAL of the list after a slash, "1/31"); any other as a TXXX frame
// that the tag's name describes (TXXX "LOOPSTART").
std::vector<unsigned char> id3v2_tag(std::span<const tag> tags, int32_t padding);
