// The output file name of each track.
#pragma once

#include "catalogue/track_table.h"

namespace loopcut {

constexpr int NAME_FIELD_BYTES = 50;

// Indexed like track_table. Each field is a NUL-terminated UTF-8 file name
// ending in ".wav", NUL-padded to the end of the field; no directory part.
extern const char track_names[TRACK_COUNT][NAME_FIELD_BYTES];

}  // namespace loopcut
