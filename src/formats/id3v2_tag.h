// An ID3v2.4 tag, which an MP3 file carries in front of its first frame,
// built from a tag list (tag_list.h) and a cover.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/output_format.h"

// The ID3v2 header and the bytes that follow it: one frame per tag in UTF-8,
// in the list's order, then the cover, if any, as an APIC frame (a front
// cover), then a frame for each of `last`, then `padding` zero bytes for a
// tag editor to grow into. A tag with
// a frame of its own is written as that frame (TITLE as TIT2, ALBUM as TALB,
// ARTIST as TPE1, ALBUMARTIST as TPE2, DATE as TDRC, GENRE as TCON, ENCODER
// as TSSE, COMMENT as COMM, TRACKNUMBER as TRCK with the TRACKTOTAL of the
// list after a slash, "1/31"); any other as a TXXX frame that the tag's name
// describes (TXXX "LOOPSTART", TXXX "REPLAYGAIN_TRACK_GAIN").
std::vector<unsigned char> id3v2_tag(std::span<const tag> tags, const cover_image* cover, std::span<const tag> last,
                                     int32_t padding);
