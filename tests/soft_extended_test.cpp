#include "render/soft_extended.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>

#include "render/fade.h"
#include "render/fade_steps.h"
#include "test_gains.h"

namespace {

constexpr uint64_t TOP = uint64_t{1} << 63;

uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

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
  const soft_extended product = soft_multiply(soft_from_int(10), soft_from_double(std::bit_cast<double>(0x3FD3333333333333ull)));
  EXPECT_EQ(soft_truncate(product), 2);
  EXPECT_EQ(product.exponent, 1);
  // 1 / 3 = 0.0101...: the 64-bit significand 0xAAAA...AAAB after rounding up.
  expect_same(soft_divide(soft_from_int(1), 3), make(0xAAAAAAAAAAAAAAABull, -2));
  expect_same(soft_divide(soft_from_int(2), 3), make(0xAAAAAAAAAAAAAAABull, -1));
  expect_same(soft_divide(soft_from_int(30870), 44100), soft_divide(soft_from_int(7), 10));
  expect_same(soft_half(soft_from_int(3)), make(TOP | (TOP >> 1), 0));
}

TEST(SoftExtended, EnvelopeStepsMatchTheDocumentedBits) {
  EXPECT_EQ(bits(soft_linear_gain(30870, 44100)), 0x3FD3333333333333u);
  EXPECT_EQ(soft_scale_sample(10, soft_linear_gain(30870, 44100)), 2);
  EXPECT_EQ(bits(soft_cosine_gain(std::cos(soft_cosine_angle(22050, 44100)))), 0x3FE00000000315D4u);
  EXPECT_EQ(soft_scale_sample(-32768, 1.0), -32768);
  EXPECT_EQ(soft_scale_sample(-32768, 0.5), -16384);
}

#if LOOPCUT_HAS_NATIVE_EXTENDED
// Every frame of every window length the tool uses, every curve: the two back
// ends agree to the bit when fed the same pow and cos results.
TEST(SoftExtended, AgreesWithNativeOnEveryFrameOfEveryWindow) {
  const auto began = std::chrono::steady_clock::now();
  long long mismatches = 0;
  for (int32_t seconds = 1; seconds <= 30; ++seconds) {
    const int32_t n = seconds * 44100;
    for (int32_t x = 0; x < n; ++x) {
      const double t_d = native_position(x, n);
      const double p = std::pow(FADE_FLOOR, t_d);
      const double angle = native_cosine_angle(x, n);
      const double c = std::cos(angle);
      const bool same = bits(soft_position(x, n)) == bits(t_d) &&
                        bits(soft_linear_gain(x, n)) == bits(native_linear_gain(x, n)) &&
                        bits(soft_mixed_gain(t_d, p)) == bits(native_mixed_gain(t_d, p)) &&
                        bits(soft_cosine_angle(x, n)) == bits(angle) &&
                        bits(soft_cosine_gain(c)) == bits(native_cosine_gain(c));
      if (!same && ++mismatches <= 5) ADD_FAILURE() << "x " << x << " n " << n;
    }
  }
  EXPECT_EQ(mismatches, 0);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  RecordProperty("seconds", std::to_string(elapsed));
  std::printf("20506500 frames x 4 curves compared in %.2f s\n", elapsed);
}

TEST(SoftExtended, ScalesEverySampleLikeNative) {
  const std::vector<double> gains = test_gains(61, 300);
  long long mismatches = 0;
  for (const double g : gains) {
    for (int32_t s = -32768; s <= 32767; ++s) {
      const auto sample = static_cast<int16_t>(s);
      if (soft_scale_sample(sample, g) != native_scale_sample(sample, g) && ++mismatches <= 5) {
        ADD_FAILURE() << "sample " << s << " gain " << bits(g);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
