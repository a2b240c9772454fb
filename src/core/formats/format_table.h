// The output formats this build can write: one row each. Every place that
// names, sizes, lists, parses or describes a format reads this table (its
// face for the front ends is in loopcut_core.h: output_formats, find_format).
#pragma once

#include "formats/output_format.h"

namespace loopcut {

// The rows beside WAV's, the default (loopcut_core.h).
extern const output_format RAW_FORMAT;
#if LOOPCUT_HAS_FLAC
extern const output_format FLAC_FORMAT;
#endif
#if LOOPCUT_HAS_VORBIS
extern const output_format OGG_FORMAT;
#endif
#if LOOPCUT_HAS_OPUS
extern const output_format OPUS_FORMAT;
#endif
#if LOOPCUT_HAS_MP3
extern const output_format MP3_FORMAT;
#endif

}  // namespace loopcut
