// The few operations of the 64-bit-significand extended format that the fade
// envelope needs, in integer arithmetic alone, so that every platform rounds
// exactly as the x87 format does. Every operation that can be inexact rounds
// its exact result once, to nearest, ties to even. Normal numbers only: the
// envelope's values stay far from the format's limits.
#pragma once

#include <cstdint>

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
// a x 0.5: exact.
soft_extended soft_half(soft_extended a);
// -a: exact.
soft_extended soft_negate(soft_extended a);
// To double: the 64-bit significand rounded to 53 bits, to nearest, ties to even.
double soft_to_double(soft_extended a);
// Truncated toward zero; requires |a| < 2^31.
int32_t soft_truncate(soft_extended a);
