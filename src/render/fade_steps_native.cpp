#include "render/fade_steps.h"

#include "render/fade.h"

#if LOOPCUT_HAS_NATIVE_EXTENDED

// long double is the x87 extended format here: every operation below rounds
// to a 64-bit significand (the x87 default precision), and each cast to double
// is the one rounding to double that the curve asks for.

double native_position(int32_t x, int32_t n) {
  return static_cast<double>(static_cast<long double>(x) / static_cast<long double>(n));
}

double native_linear_gain(int32_t x, int32_t n) {
  const long double t = static_cast<long double>(x) / static_cast<long double>(n);
  return static_cast<double>(1.0L - t);
}

double native_mixed_gain(double t_d, double pow_result) {
  const long double sum = static_cast<long double>(pow_result) + (1.0L - static_cast<long double>(t_d));
  return static_cast<double>(sum * 0.5L);
}

double native_cosine_angle(int32_t x, int32_t n) {
  const long double product = static_cast<long double>(x) * static_cast<long double>(PI_APPROX);
  return static_cast<double>(product / static_cast<long double>(n));
}

double native_cosine_gain(double cos_result) {
  return static_cast<double>((static_cast<long double>(cos_result) + 1.0L) * 0.5L);
}

int16_t native_scale_sample(int16_t sample, double gain) {
  const long double product = static_cast<long double>(sample) * static_cast<long double>(gain);
  // The conversion truncates toward zero; |product| <= |sample| fits.
  return static_cast<int16_t>(static_cast<int32_t>(product));
}

#endif
