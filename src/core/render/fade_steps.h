// The envelope's arithmetic around the library's pow and cos, written once
// over the extended type E: long double where it has a 64-bit significand,
// soft_float (integer arithmetic, the same roundings) anywhere. Each operation
// rounds to E; each to_double is the one rounding to double that the curve
// asks for. The pow and cos results come in as arguments, so that both types
// can be fed the same values.
#pragma once

#include <cstdint>

#include "render/soft_extended.h"
#include "shared/bit_cast.h"

namespace loopcut {

// The base of the exponential curves: the double nearest 0.001.
constexpr double FADE_FLOOR = 0.001;
static_assert(bit_cast<uint64_t>(FADE_FLOOR) == 0x3F50624DD2F1A9FCu);
// The cosine curve's half period: the double nearest 3.1415926535, a little
// below pi, so the cosine curve never quite reaches 0.
constexpr double PI_APPROX = 3.1415926535;
static_assert(bit_cast<uint64_t>(PI_APPROX) == 0x400921FB54411744u);

inline double to_double(long double a) { return static_cast<double>(a); }
inline int32_t truncate_toward_zero(long double a) { return static_cast<int32_t>(a); }

// x / N, the frame's place in the window, rounded to double: the exponent that
// the exponential curves hand to pow.
template <typename E>
double fade_position(int32_t x, int32_t n) {
  return to_double(E(x) / n);
}

// 1 - x / N, with the quotient not rounded to double first.
template <typename E>
double linear_gain(int32_t x, int32_t n) {
  return to_double(E(1) - E(x) / n);
}

// (pow_result + (1 - position)) x 0.5, the mean of the exponential and the
// linear curve, with both at the rounded position that pow was given.
template <typename E>
double mixed_gain(double position, double pow_result) {
  return to_double((E(pow_result) + (E(1) - E(position))) * E(0.5));
}

// x x PI_APPROX / N, the product first: the angle handed to cos.
template <typename E>
double cosine_angle(int32_t x, int32_t n) {
  return to_double(E(x) * E(PI_APPROX) / n);
}

// (cos_result + 1) x 0.5: the raised cosine.
template <typename E>
double cosine_gain(double cos_result) {
  return to_double((E(cos_result) + E(1)) * E(0.5));
}

// sample x gain, truncated toward zero; |product| <= |sample| fits.
template <typename E>
int16_t scaled_sample(int16_t sample, double gain) {
  return static_cast<int16_t>(truncate_toward_zero(E(sample) * E(gain)));
}

}  // namespace loopcut
