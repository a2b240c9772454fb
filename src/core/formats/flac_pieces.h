// FLAC in pieces: each piece a whole number of libFLAC's blocks, encoded by
// an encoder of its own, its frames renumbered as the whole stream numbers
// them (flac_frames.h); the pieces joined after the stream's start that one
// encoder writes, its stream info and seek table completed from the joined
// frames. libFLAC's frames depend on no earlier frame at a fixed block size,
// but for its loose mid-side stereo (presets 1 and 4), which chooses the
// channel assignment on every few frames only, counted from the stream's
// first: there a piece begins only where such a choice is made.
#pragma once

#include "formats/stream_pieces.h"

namespace loopcut {

extern const stream_pieces FLAC_PIECES;

}  // namespace loopcut
