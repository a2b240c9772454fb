// The few operations of the 64-bit-significand extended format that the fade
// envelope needs, in integer arithmetic alone, so that every platform rounds
// exactly as the x87 format does. Every operation that can be inexact rounds
// its exact result once, to nearest, ties to even. Normal numbers only: the
// envelope's values stay far from the format's limits.
#pragma once

#include <cstdint>

namespace loopcut {

// (-1)^negative x significand x 2^(exponent - 63). The significand has bit 63
// set, unless the value is zero, when it is 0.
struct soft_extended {
  uint64_t significand;
  int32_t exponent;
  bool negative;
};

// Exact: every int32 fits in 64 bits.
soft_extended soft_from_int(int32_t value);
// Exact: a double's 53-bit significand fits in 64 bits.
soft_extended soft_from_double(double value);
// a / n for n > 0, from the exact quotient.
soft_extended soft_divide(soft_extended a, int32_t n);
// a x b, from the exact 128-bit product.
soft_extended soft_multiply(soft_extended a, soft_extended b);
// a + b, from the exact sum, either sign.
soft_extended soft_add(soft_extended a, soft_extended b);
// -a: exact.
soft_extended soft_negate(soft_extended a);
// To double: the 64-bit significand rounded to 53 bits, to nearest, ties to even.
double soft_to_double(soft_extended a);
// Truncated toward zero; requires |a| < 2^31.
int32_t soft_truncate(soft_extended a);

// The same format as a value with the operators the envelope's steps use, so
// that the steps read alike over this and over a native long double.
struct soft_float {
  soft_extended value;
  explicit soft_float(int32_t v) : value(soft_from_int(v)) {}
  explicit soft_float(double v) : value(soft_from_double(v)) {}
  explicit soft_float(soft_extended v) : value(v) {}
};

inline soft_float operator+(soft_float a, soft_float b) { return soft_float(soft_add(a.value, b.value)); }
inline soft_float operator-(soft_float a, soft_float b) {
  return soft_float(soft_add(a.value, soft_negate(b.value)));
}
inline soft_float operator*(soft_float a, soft_float b) { return soft_float(soft_multiply(a.value, b.value)); }
inline soft_float operator/(soft_float a, int32_t n) { return soft_float(soft_divide(a.value, n)); }

inline double to_double(soft_float a) { return soft_to_double(a.value); }
inline int32_t truncate_toward_zero(soft_float a) { return soft_truncate(a.value); }

}  // namespace loopcut
