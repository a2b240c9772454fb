#include "render/fade.h"

#include <cassert>
#include <cfloat>
#include <cmath>

#include "render/fade_steps.h"

// The hardware's format where it has one, unless the build asks for the
// software one; both give the same bits.
#if LDBL_MANT_DIG == 64 && !defined(LOOPCUT_SOFT_EXTENDED)
using extended = long double;
#else
using extended = soft_float;
#endif

double fade_gain(int32_t pattern, int32_t frame_index, int32_t window_frames) {
  switch (pattern) {
    case 0:
      // pow's double result is the gain: widening it and rounding back is exact.
      return std::pow(FADE_FLOOR, fade_position<extended>(frame_index, window_frames));
    case 1:
      return linear_gain<extended>(frame_index, window_frames);
    case 2: {
      const double position = fade_position<extended>(frame_index, window_frames);
      return mixed_gain<extended>(position, std::pow(FADE_FLOOR, position));
    }
    default:
      return cosine_gain<extended>(std::cos(cosine_angle<extended>(frame_index, window_frames)));
  }
}

int16_t scale_sample(int16_t sample, double gain) { return scaled_sample<extended>(sample, gain); }

std::vector<double> fade_window_gains(int32_t pattern, int32_t window_frames) {
  assert(window_frames > 0);
  std::vector<double> gains(static_cast<size_t>(window_frames));
  for (int32_t x = 0; x < window_frames; ++x) gains[static_cast<size_t>(x)] = fade_gain(pattern, x, window_frames);
  return gains;
}
