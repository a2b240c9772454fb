#include "reference_fade.h"

#include <cfloat>
#include <cmath>

#if LDBL_MANT_DIG == 64
// long double is the x87 extended format: every operation rounds to a 64-bit
// significand, and each cast to double is the curve's one rounding to double.
// A build that renders with the software arithmetic is checked against this.

double reference_gain(int pattern, int32_t x, int32_t n) {
  const long double t = static_cast<long double>(x) / n;
  const double position = static_cast<double>(t);
  switch (pattern) {
    case 0:
      return std::pow(0.001, position);
    case 1:
      return static_cast<double>(1.0L - t);
    case 2:
      return static_cast<double>((static_cast<long double>(std::pow(0.001, position)) + (1.0L - position)) * 0.5L);
    default: {
      const double angle = static_cast<double>(static_cast<long double>(x) * 3.1415926535 / n);
      return static_cast<double>((static_cast<long double>(std::cos(angle)) + 1.0L) * 0.5L);
    }
  }
}

int16_t reference_scale(int16_t sample, double gain) {
  return static_cast<int16_t>(static_cast<int32_t>(static_cast<long double>(sample) * gain));
}

#else
// Without the hardware format the software arithmetic is the only one here;
// what these builds write is compared byte for byte with an x86-64 build's.
#include "render/fade_steps.h"

using namespace loopcut;

double reference_gain(int pattern, int32_t x, int32_t n) {
  switch (pattern) {
    case 0:
      return std::pow(0.001, fade_position<soft_float>(x, n));
    case 1:
      return linear_gain<soft_float>(x, n);
    case 2: {
      const double position = fade_position<soft_float>(x, n);
      return mixed_gain<soft_float>(position, std::pow(0.001, position));
    }
    default:
      return cosine_gain<soft_float>(std::cos(cosine_angle<soft_float>(x, n)));
  }
}

int16_t reference_scale(int16_t sample, double gain) { return scaled_sample<soft_float>(sample, gain); }
#endif
