// The fade applied to a whole chunk: many samples scaled at once.
#pragma once

#include <cstdint>

namespace loopcut {

// Scales `frame_count` stereo frames of 16-bit little-endian samples in place,
// both samples of frame j by gains[j] (each in [0, 1]). Gives exactly what
// scale_sample gives for each sample.
void scale_frames(unsigned char* frames, int32_t frame_count, const double* gains);

}  // namespace loopcut
