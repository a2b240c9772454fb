// The one list of tags that every tagged lossy format writes, each in its
// own way (Vorbis comments, ID3v2 frames): the loop's tags first, where a
// file marks its loop, then the track's own.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/ogg_pages.h"
#include "formats/output_format.h"

namespace loopcut {

// LOOPSTART and LOOPLENGTH (when the track marks its loop), with the values
// given in the format's own units, followed by the track's tags in their
// order. Game engines that look for the loop read only the first comments of
// a short header: the loop comes first.
std::vector<tag> file_tags(const track_encoding& track, int64_t loop_start, int64_t loop_length);

// The Vorbis comments of a file in Ogg, Vorbis's or Opus's, as their comment
// header holds them after the vendor string: their number, then each one's
// length and NAME=value. First file_tags, then the cover, if any, as
// METADATA_BLOCK_PICTURE (a FLAC picture block in base64), which is long and
// would push the others out of a short header, and is a stretch of the
// packet made from the cover as it is written; the loudness tags last.
long_packet comment_list(const track_encoding& track, int64_t loop_start, int64_t loop_length);

}  // namespace loopcut
