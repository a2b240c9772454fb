#include "render/fade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "shared/bit_cast.h"

using namespace loopcut;

namespace {

uint64_t bits(double value) { return bit_cast<uint64_t>(value); }

// The value rounded to 6 significant digits, as the reference table gives it.
double six_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return std::stod(text);
}

constexpr int32_t SECOND = 44100;

TEST(FadeEnvelope, FirstFrameIsExactlyOneAndLeavesSamplesUnchanged) {
  for (int32_t pattern = 0; pattern < 4; ++pattern) {
    for (int32_t seconds : {1, 7, 30}) {
      EXPECT_EQ(bits(fade_gain(pattern, 0, seconds * SECOND)), bits(1.0)) << pattern << " " << seconds;
    }
  }
  for (int16_t sample : {int16_t{32767}, int16_t{-32768}, int16_t{0}, int16_t{1}, int16_t{-1}, int16_t{12345}}) {
    EXPECT_EQ(scale_sample(sample, 1.0), sample);
  }
}

TEST(FadeEnvelope, LinearCurveIsExactAtQuarters) {
  for (int32_t seconds = 1; seconds <= 30; ++seconds) {
    const int32_t n = seconds * SECOND;
    EXPECT_EQ(bits(fade_gain(1, n / 4, n)), bits(0.75)) << seconds;
    EXPECT_EQ(bits(fade_gain(1, n / 2, n)), bits(0.5)) << seconds;
    EXPECT_EQ(bits(fade_gain(1, 3 * n / 4, n)), bits(0.25)) << seconds;
  }
}

// 1 - 0.7 rounded once from the extended format lies just below 0.3, so
// sample x gain lies just below a whole number and truncates one lower than a
// double computation would give.
TEST(FadeEnvelope, ExtendedRoundingDecidesTruncation) {
  const double gain = fade_gain(1, 30870, SECOND);
  EXPECT_EQ(bits(gain), 0x3FD3333333333333u);
  EXPECT_EQ(scale_sample(10, gain), 2);
  EXPECT_EQ(scale_sample(-10, gain), -2);
  EXPECT_EQ(scale_sample(100, gain), 29);
  EXPECT_EQ(scale_sample(1000, gain), 299);
}

TEST(FadeEnvelope, CosineAtHalfWindowIsAboveOneHalf) {
  // PI_APPROX / 2 lies below pi / 2, so its cosine is about 4.49e-11, not 0.
  for (int32_t seconds : {1, 2, 29, 30}) {
    const int32_t n = seconds * SECOND;
    EXPECT_EQ(bits(fade_gain(3, n / 2, n)), 0x3FE00000000315D4u) << seconds;
  }
}

TEST(FadeEnvelope, ScaleTruncatesTowardZero) {
  struct scale_case {
    int16_t sample;
    int16_t scaled;
  };
  const scale_case cases[] = {{1, 0}, {-1, 0}, {3, 1}, {-3, -1}, {32767, 16383}, {-32768, -16384}, {0, 0}};
  for (const scale_case& c : cases) EXPECT_EQ(scale_sample(c.sample, 0.5), c.scaled) << c.sample;
}

TEST(FadeEnvelope, ReferenceGains) {
  struct gain_case {
    int32_t x;
    int32_t n;
    double gain[4];  // patterns 0 to 3, to 6 significant digits
  };
  const gain_case cases[] = {
      {SECOND / 4, SECOND, {0.177828, 0.75, 0.463914, 0.853553}},
      {SECOND / 2, SECOND, {0.0316228, 0.5, 0.265811, 0.500000}},
      {3 * SECOND / 4, SECOND, {0.00562341, 0.25, 0.127812, 0.146447}},
      {SECOND - 1, SECOND, {0.00100016, 2.26757e-05, 0.000511416, 1.26871e-09}},
      {30 * SECOND - 1, 30 * SECOND, {0.00100001, 7.55858e-07, 0.000500381, 0.0}},
  };
  for (const gain_case& c : cases) {
    for (int32_t pattern = 0; pattern < 4; ++pattern) {
      if (c.gain[pattern] == 0.0) continue;
      EXPECT_EQ(six_digits(fade_gain(pattern, c.x, c.n)), c.gain[pattern])
          << "pattern " << pattern << " x " << c.x << " n " << c.n;
    }
  }
  // At the last frame of a 30-second window 1 + cos cancels all but a few
  // digits of the double cosine, so the value reflects that cosine's last bits:
  // 1.40979e-12 with an extended cosine, 1.40976e-12 with the double one here.
  EXPECT_NEAR(fade_gain(3, 30 * SECOND - 1, 30 * SECOND), 1.40979e-12, 1.40979e-12 * 1e-4);
}

TEST(FadeEnvelope, WholeWindowsFallStrictlyAndStayAboveZero) {
  for (int32_t seconds : {1, 2, 29, 30}) {
    const int32_t n = seconds * SECOND;
    for (int32_t pattern = 0; pattern < 4; ++pattern) {
      double previous = fade_gain(pattern, 0, n);
      int failures = 0;
      for (int32_t x = 1; x < n && failures < 5; ++x) {
        const double gain = fade_gain(pattern, x, n);
        if (!(gain > 0.0 && gain < previous)) {
          ADD_FAILURE() << "pattern " << pattern << " n " << n << " x " << x << ": " << gain << " after " << previous;
          ++failures;
        }
        previous = gain;
      }
      // The last frame approaches each curve's end: 0.001, 0, 0.0005, ~0.
      const double last = previous;
      const double inverse = 1.0 / n;
      switch (pattern) {
        case 0:
          EXPECT_NEAR(last, 0.001 * (1 + 6.907755 * inverse), 1e-9);
          break;
        case 1:
          EXPECT_NEAR(last, inverse, 1e-15);
          break;
        case 2:
          EXPECT_NEAR(last, 0.0005 + 0.5 * inverse * (1 + 0.001 * 6.907755), 1e-9);
          break;
        default:
          EXPECT_NEAR(last, 2.4674 * inverse * inverse, 2.4674 * inverse * inverse * 1e-3);
          break;
      }
    }
  }
}

}  // namespace
