/*
 * Computes the envelope's steps in integer arithmetic by chaining soft_extended operations, each
 * rounded to a 64-bit significand, with one final rounding to double or, for samples, a
 * truncation.
 */
#include "render/fade.h"
#include "render/fade_steps.h"
#include "render/soft_extended.h"

namespace {

soft_extended position(int32_t x, int32_t n) { return soft_divide(soft_from_int(x), n); }

soft_extended one_minus(soft_extended value) { return soft_add(soft_from_int(1), soft_negate(value)); }

}  // namespace

double soft_position(int32_t x, int32_t n) { return soft_to_double(position(x, n)); }

double soft_linear_gain(int32_t x, int32_t n) { return soft_to_double(one_minus(position(x, n))); }

double soft_mixed_gain(double t_d, double pow_result) {
  // The subtraction is rounded before the addition; regrouping the terms could change the last
  // bit.
  const soft_extended sum = soft_add(soft_from_double(pow_result), one_minus(soft_from_double(t_d)));
  return soft_to_double(soft_half(sum));
}

double soft_cosine_angle(int32_t x, int32_t n) {
  // Multiplying first matters: x / n would otherwise be rounded before the product.
  return soft_to_double(soft_divide(soft_multiply(soft_from_int(x), soft_from_double(PI_APPROX)), n));
}

double soft_cosine_gain(double cos_result) {
  return soft_to_double(soft_half(soft_add(soft_from_double(cos_result), soft_from_int(1))));
}

int16_t soft_scale_sample(int16_t sample, double gain) {
  return static_cast<int16_t>(soft_truncate(soft_multiply(soft_from_int(sample), soft_from_double(gain))));
}
