// The envelope's arithmetic after and around the library calls, in two back
// ends that round alike: native_ on a long double with a 64-bit significand,
// soft_ in integer arithmetic on every platform. Each step takes the pow or
// cos result as an argument, so both back ends can be fed the same value.
#pragma once

#include <cfloat>
#include <cstdint>

// The native back end exists only where long double has a 64-bit significand.
#define LOOPCUT_HAS_NATIVE_EXTENDED (LDBL_MANT_DIG == 64)

// t = x / N, rounded to the extended format and then to double.
double soft_position(int32_t x, int32_t n);
// 1 - t with t = x / N unrounded, then rounded to double.
double soft_linear_gain(int32_t x, int32_t n);
// ((pow_result) + (1 - t_d)) x 0.5, rounded to double.
double soft_mixed_gain(double t_d, double pow_result);
// x x PI_APPROX, then / N, rounded to double: the cosine's angle.
double soft_cosine_angle(int32_t x, int32_t n);
// (cos_result + 1) x 0.5, rounded to double.
double soft_cosine_gain(double cos_result);
// sample x gain, rounded to the extended format, truncated toward zero.
int16_t soft_scale_sample(int16_t sample, double gain);

#if LOOPCUT_HAS_NATIVE_EXTENDED
double native_position(int32_t x, int32_t n);
double native_linear_gain(int32_t x, int32_t n);
double native_mixed_gain(double t_d, double pow_result);
double native_cosine_angle(int32_t x, int32_t n);
double native_cosine_gain(double cos_result);
int16_t native_scale_sample(int16_t sample, double gain);
#endif
