// The fade envelope: the gain of each frame of a fade window, and a sample
// scaled by a gain.
#pragma once

#include <cstdint>

#include "core/loopcut_core.h"

namespace loopcut {

// The gain of frame x of an N-frame window: pattern 0 exponential
// (0.001^(x/N)), 1 linear (1 - x/N), 2 the mean of those two, 3 raised cosine.
// Exactly 1 at x = 0, in (0, 1] for 0 <= x < N, falling as x grows.
// Requires pattern in 0..3, N >= 1 and 0 <= x < N. The intermediate steps round
// to a 64-bit significand, which the output bytes depend on.
double fade_gain(int32_t pattern, int32_t frame_index, int32_t window_frames);

// sample x gain, rounded to a 64-bit significand, truncated toward zero.
// Requires 0 <= gain <= 1; the result then never exceeds the sample in
// magnitude, and gain 1 returns the sample unchanged.
int16_t scale_sample(int16_t sample, double gain);

// The gains of every frame of an N-frame window, in order: fill_fade_gains
// over the whole window in one call. A run's fade has one curve and one
// length, so the driver makes this once and every track of the run uses it.
fade_gain_table fade_window_gains(int32_t pattern, int32_t window_frames);

}  // namespace loopcut
