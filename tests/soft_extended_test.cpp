#include "render/soft_extended.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shared/bit_cast.h"

using namespace loopcut;

namespace {

constexpr uint64_t TOP = uint64_t{1} << 63;

uint64_t bits(double value) { return bit_cast<uint64_t>(value); }

soft_extended make(uint64_t significand, int32_t exponent, bool negative = false) {
  return {significand, exponent, negative};
}

void expect_same(const soft_extended& got, const soft_extended& want) {
  EXPECT_EQ(got.significand, want.significand);
  EXPECT_EQ(got.exponent, want.exponent);
  EXPECT_EQ(got.negative, want.negative);
}

TEST(SoftExtended, ExactConversions) {
  expect_same(soft_from_int(1), make(TOP, 0));
  expect_same(soft_from_int(-3), make(TOP | (TOP >> 1), 1, true));
  expect_same(soft_from_int(-32768), make(TOP, 15, true));
  expect_same(soft_from_double(0.75), make(TOP | (TOP >> 1), -1));
  EXPECT_EQ(soft_from_int(0).significand, 0u);
  for (double d : {1.0, 0.3, -2.5e-10, 3.1415926535, 1e300, 0x1p-1022}) EXPECT_EQ(bits(soft_to_double(soft_from_double(d))), bits(d));
  EXPECT_EQ(soft_truncate(soft_from_double(std::nextafter(3.0, 0.0))), 2);
  EXPECT_EQ(soft_truncate(soft_from_double(-0.5)), 0);
  EXPECT_EQ(soft_truncate(soft_from_double(-1.5)), -1);
  EXPECT_EQ(soft_truncate(soft_from_int(-32768)), -32768);
}

TEST(SoftExtended, RoundsToDoubleNearestTiesToEven) {
  // 1 + 2^-53 is a tie between 1 and 1 + 2^-52: to the even, 1.
  EXPECT_EQ(soft_to_double(make(TOP | (uint64_t{1} << 10), 0)), 1.0);
  // 1 + 3 x 2^-53 is a tie between 1 + 2^-52 and 1 + 2^-51: to the even, the latter.
  EXPECT_EQ(soft_to_double(make(TOP | (uint64_t{3} << 10), 0)), 1.0 + 0x1p-51);
  // Just above the tie rounds up.
  EXPECT_EQ(soft_to_double(make(TOP | (uint64_t{1} << 10) | 1, 0)), 1.0 + 0x1p-52);
  // All ones round up into the next binade.
  EXPECT_EQ(soft_to_double(make(~uint64_t{0}, 0)), 2.0);
}

TEST(SoftExtended, AdditionRoundsTheExactSum) {
  const soft_extended one = soft_from_int(1);
  EXPECT_EQ(soft_add(one, soft_negate(one)).significand, 0u);
  // 1 - 2^-64 is representable; 1 - 2^-66 rounds back to 1.
  expect_same(soft_add(one, make(TOP, -64, true)), make(~uint64_t{0}, -1));
  expect_same(soft_add(one, make(TOP, -66, true)), make(TOP, 0));
  // 1 - 2^-65 is the tie between 1 - 2^-64 and 1: to the even, 1. A little
  // more below it and it rounds down: only the sticky bit tells them apart.
  expect_same(soft_add(one, make(TOP, -65, true)), make(TOP, 0));
  expect_same(soft_add(one, make(TOP | 1, -65, true)), make(~uint64_t{0}, -1));
  // 1 + 2^-64 is a tie to the even 1; 1 + 2^-64 + 2^-127 rounds up.
  expect_same(soft_add(one, make(TOP, -64)), make(TOP, 0));
  expect_same(soft_add(one, make(TOP | 1, -64)), make(TOP | 1, 0));
  // Far apart: the small one only breaks no tie.
  expect_same(soft_add(one, make(TOP, -200)), make(TOP, 0));
  // Cancellation is exact.
  expect_same(soft_add(make(TOP | 5, 3), make(TOP | 4, 3, true)), make(TOP, -60));
}

TEST(SoftExtended, MultiplyAndDivideRoundTheExactResult) {
  // 10 x 0x3FD3333333333333 = 2.99999999999999988898, which needs 69 bits.
  const soft_extended product = soft_multiply(soft_from_int(10), soft_from_double(bit_cast<double>(0x3FD3333333333333ull)));
  EXPECT_EQ(soft_truncate(product), 2);
  EXPECT_EQ(product.exponent, 1);
  // 1 / 3 = 0.0101...: the 64-bit significand 0xAAAA...AAAB after rounding up.
  expect_same(soft_divide(soft_from_int(1), 3), make(0xAAAAAAAAAAAAAAABull, -2));
  expect_same(soft_divide(soft_from_int(2), 3), make(0xAAAAAAAAAAAAAAABull, -1));
  expect_same(soft_divide(soft_from_int(30870), 44100), soft_divide(soft_from_int(7), 10));
  // x 0.5 only moves the exponent.
  expect_same(soft_multiply(soft_from_int(3), soft_from_double(0.5)), make(TOP | (TOP >> 1), 0));
}

}  // namespace
