// An ID3v2.4 tag, which an MP3 file carries in front of its first frame,
// built from a tag list (tag_list.h) and a cover.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/output_format.h"

namespace loopcut {

// The ID3v2 header and the bytes that follow it: one frame per tag in UTF-8,
// in the list's order, then the cover, if any, as an APIC frame (a front
// cover), then a frame for each of `last`, then `padding` zero bytes for a
// tag editor to grow into. A tag with a frame of its own is written as that
// frame, as music libraries map Vorbis comments (TITLE as TIT2, ALBUM as
// TALB, ARTIST as TPE1, ALBUMARTIST as TPE2, DATE as TDRC, GENRE as TCON,
// ENCODER as TSSE, COMPOSER as TCOM, COMMENT as COMM and LYRICS as USLT,
// TRACKNUMBER as TRCK with the list's TRACKTOTAL after a slash, "1/31",
// DISCNUMBER as TPOS with DISCTOTAL, where the list holds one total, ...); any other as a TXXX frame that
// the tag's name describes (TXXX "LOOPSTART", TXXX "REPLAYGAIN_TRACK_GAIN").
// Tags of one list that share a frame share one, their values NUL-separated,
// as ID3v2.4 lists them; but a comment or a lyric, whose frame holds one
// text, has a frame for each, the first's description empty, a later one's
// its place ("2").
//
// In three stretches, so that the cover, which may be 16 MB, is written from
// where it lies and never copied: `head`, everything before the cover's
// picture (the APIC frame's own fields included), the picture, and `tail`,
// everything after it.
struct id3v2_parts {
  std::vector<unsigned char> head;
  std::span<const unsigned char> picture;
  std::vector<unsigned char> tail;
};
id3v2_parts id3v2_tag_parts(std::span<const tag> tags, const cover_image* cover, std::span<const tag> last,
                            int32_t padding);

// The length of the whole tag.
int64_t id3v2_tag_bytes(const id3v2_parts& parts);

// The whole tag, its stretches one after the other.
std::vector<unsigned char> id3v2_tag(std::span<const tag> tags, const cover_image* cover, std::span<const tag> last,
                                     int32_t padding);

}  // namespace loopcut
