// The fade envelope written out again, straight from the curves' definitions,
// so that the expected files do not take their gains from the code under test.
#pragma once

#include <cstdint>

// The gain of frame x of an N-frame window for curve `pattern` (0 to 3).
double reference_gain(int pattern, int32_t x, int32_t n);

// sample x gain in the extended format, truncated toward zero.
int16_t reference_scale(int16_t sample, double gain);
