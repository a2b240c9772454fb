// The envelope's steps over both arithmetic types: exact bits worked out with
// rational arithmetic (tools/extended_reference.py), chosen where computing in
// double alone would give other bits; and, where the hardware has the format,
// the two types against each other on every frame the tool can fade.
#include "render/fade_steps.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "shared/bit_cast.h"
#include "test_gains.h"

using namespace loopcut;

namespace {

uint64_t bits(double value) { return bit_cast<uint64_t>(value); }
double from_bits(uint64_t value) { return bit_cast<double>(value); }

TEST(FadeStepConstants, AreTheDoublesNearestTheirDecimals) {
  EXPECT_EQ(bits(FADE_FLOOR), 0x3F50624DD2F1A9FCu);
  EXPECT_EQ(bits(PI_APPROX), 0x400921FB54411744u);
}

template <typename E>
class FadeSteps : public testing::Test {};

#if LDBL_MANT_DIG == 64
using arithmetic_types = testing::Types<long double, soft_float>;
#else
using arithmetic_types = testing::Types<soft_float>;
#endif
TYPED_TEST_SUITE(FadeSteps, arithmetic_types);

// Frame x of an N-frame window and the bits a step must give for it.
struct frame_case {
  int32_t x;
  int32_t n;
  uint64_t want;
};

// Rows where double arithmetic alone, or the same operations in another
// order, would give other bits (tools/extended_reference.py prints both for
// each row; its --search found them).
TYPED_TEST(FadeSteps, ExactBitsWhereDoubleArithmeticOrAnotherOrderDiffers) {
  using E = TypeParam;
  // In double, 1527 / 44100 rounds straight to ...38E9; via the extended
  // format it lands on a tie that rounds to the even ...38EA.
  const frame_case positions[] = {{1527, 44100, 0x3FA1BA7ABD9D38EAu}, {22050, 44100, 0x3FE0000000000000u}};
  for (const frame_case& c : positions) {
    EXPECT_EQ(bits(fade_position<E>(c.x, c.n)), c.want) << "fade_position " << c.x << " " << c.n;
  }
  // 1 - x / N from the quotient kept to 64 bits: the first two rows differ
  // when the quotient is the position, rounded to double (1 - 0.7 would be
  // ...34), the others when the difference is taken first, (N - x) / N.
  const frame_case linear[] = {{30870, 44100, 0x3FD3333333333333u},
                               {2774, 1323000, 0x3FEFEED2CC044757u},
                               {12817, 44100, 0x3FE6B31E651984CCu},
                               {20258, 44100, 0x3FE14CE19AE67B34u},
                               {26246, 308700, 0x3FED4781EC1A93B0u}};
  for (const frame_case& c : linear) {
    EXPECT_EQ(bits(linear_gain<E>(c.x, c.n)), c.want) << "linear_gain " << c.x << " " << c.n;
  }
  // (x x PI_APPROX) / N with the product kept to 64 bits: the first three
  // rows differ in double alone; each of the others in at least one of the
  // other groupings, x x (PI_APPROX / N) (17713, 15867, 3453, 22973) and
  // (x / N) x PI_APPROX (7681, 15867, 3453, 22973, 8151).
  const frame_case angles[] = {{304, 44100, 0x3F962D13B9BA8361u},    {708, 308700, 0x3F7D833532D77EBAu},
                               {405, 1323000, 0x3F4F836CDF824EE9u},  {17713, 44100, 0x3FF4307C71F8A8CBu},
                               {7681, 44100, 0x3FE1827C8C68FA1Au},   {15867, 308700, 0x3FC4AB3F1F2A8391u},
                               {3453, 1278900, 0x3F815F212A49EA85u}, {22973, 1323000, 0x3FABEE30FF94134Fu},
                               {8151, 1323000, 0x3F93D1E33ACB7F05u}};
  for (const frame_case& c : angles) {
    EXPECT_EQ(bits(cosine_angle<E>(c.x, c.n)), c.want) << "cosine_angle " << c.x << " " << c.n;
  }
  // The sum of the two curves kept to 64 bits before the halving.
  EXPECT_EQ(bits(mixed_gain<E>(from_bits(0x3FC15D9981D2A0D2u), from_bits(0x3FD91232C90992FBu))),
            0x3FE418D9820810A4u);
  EXPECT_EQ(bits(mixed_gain<E>(from_bits(0x3EA95CC518DFF07Fu), from_bits(0x3FEFFFF50CDA6C63u))),
            0x3FEFFFF9BB870D6Bu);
  // cos + 1 for a cosine near 0: in double it rounds once, to ...2E5D.
  EXPECT_EQ(bits(cosine_gain<E>(from_bits(0xBF0EDA893468DFFCu))), 0x3FDFFF8495DB2E5Cu);
  // PI_APPROX / 2 lies below pi / 2: its cosine is about 4.49e-11, not 0.
  EXPECT_EQ(bits(cosine_gain<E>(std::cos(cosine_angle<E>(22050, 44100)))), 0x3FE00000000315D4u);
  // 10 x the gain just below 0.3 is 2.99999999999999988898: 2, not the 3 of
  // a double product.
  EXPECT_EQ(scaled_sample<E>(10, from_bits(0x3FD3333333333333u)), 2);
  EXPECT_EQ(scaled_sample<E>(-10, from_bits(0x3FD3333333333333u)), -2);
  EXPECT_EQ(scaled_sample<E>(-32768, 1.0), -32768);
  EXPECT_EQ(scaled_sample<E>(-32768, 0.5), -16384);
  EXPECT_EQ(scaled_sample<E>(-3, 0.5), -1);
}

#if LDBL_MANT_DIG == 64
// Every frame of every window length the tool uses, every curve: the two
// types agree to the bit when fed the same pow and cos results.
TEST(FadeStepsCompared, SoftAgreesWithNativeOnEveryFrameOfEveryWindow) {
  const auto began = std::chrono::steady_clock::now();
  long long mismatches = 0;
  for (int32_t seconds = 1; seconds <= 30; ++seconds) {
    const int32_t n = seconds * 44100;
    for (int32_t x = 0; x < n; ++x) {
      const double position = fade_position<long double>(x, n);
      const double pow_result = std::pow(FADE_FLOOR, position);
      const double angle = cosine_angle<long double>(x, n);
      const double cos_result = std::cos(angle);
      const bool same =
          bits(fade_position<soft_float>(x, n)) == bits(position) &&
          bits(linear_gain<soft_float>(x, n)) == bits(linear_gain<long double>(x, n)) &&
          bits(mixed_gain<soft_float>(position, pow_result)) == bits(mixed_gain<long double>(position, pow_result)) &&
          bits(cosine_angle<soft_float>(x, n)) == bits(angle) &&
          bits(cosine_gain<soft_float>(cos_result)) == bits(cosine_gain<long double>(cos_result));
      if (!same && ++mismatches <= 5) ADD_FAILURE() << "x " << x << " n " << n;
    }
  }
  EXPECT_EQ(mismatches, 0);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("20506500 frames x 4 curves compared in %.2f s\n", elapsed);
}

TEST(FadeStepsCompared, SoftScalesEverySampleLikeNative) {
  const std::vector<double> gains = test_gains(61, 300);
  long long mismatches = 0;
  for (const double g : gains) {
    for (int32_t s = -32768; s <= 32767; ++s) {
      const auto sample = static_cast<int16_t>(s);
      if (scaled_sample<soft_float>(sample, g) != scaled_sample<long double>(sample, g) && ++mismatches <= 5) {
        ADD_FAILURE() << "sample " << s << " gain " << bits(g);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
