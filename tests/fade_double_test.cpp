// The envelope's steps in double arithmetic against the extended ones they
// stand in for (long double where it is the x87 format, the software type
// elsewhere): every frame of every window the tool uses, the bits alike; and
// the gain table, filled in slices, against the gains composed from the
// extended steps alone.
#include "render/fade_double.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "render/fade.h"
#include "render/fade_steps.h"
#include "shared/bit_cast.h"

using namespace loopcut;

namespace {

#if LDBL_MANT_DIG == 64
using reference = long double;
#else
using reference = soft_float;
#endif

uint64_t bits(double value) { return bit_cast<uint64_t>(value); }

constexpr int32_t SECOND = 44100;

// Mismatches and frames left to the extended type, for one step.
struct step_tally {
  const char* name;
  long long mismatches = 0;
  long long fallbacks = 0;

  void check(bool handled, double got, double want, int32_t x, int32_t n) {
    if (!handled) {
      ++fallbacks;
    } else if (bits(got) != bits(want) && ++mismatches <= 5) {
      ADD_FAILURE() << name << " x " << x << " n " << n << ": " << std::hexfloat << got << ", want " << want;
    }
  }
};

TEST(FadeDouble, EveryFrameOfEveryWindowHasTheExtendedBits) {
  const auto began = std::chrono::steady_clock::now();
  step_tally position{"position"}, linear{"linear"}, angle{"angle"}, mixed{"mixed"}, cosine{"cosine gain"};
  long long frames = 0;
  for (int32_t seconds = 1; seconds <= 30; ++seconds) {
    const int32_t n = seconds * SECOND;
    for (int32_t x = 0; x < n; ++x, ++frames) {
      double got = 0.0;
      const double want_position = fade_position<reference>(x, n);
      bool handled = position_in_double(x, n, &got);
      position.check(handled, got, want_position, x, n);
      linear.check(true, linear_in_double(x, n), linear_gain<reference>(x, n), x, n);
      const double want_angle = cosine_angle<reference>(x, n);
      handled = angle_in_double(x, n, &got);
      angle.check(handled, got, want_angle, x, n);
      const double pow_result = std::pow(FADE_FLOOR, want_position);
      mixed.check(true, mixed_in_double(want_position, pow_result), mixed_gain<reference>(want_position, pow_result),
                  x, n);
      const double cos_result = std::cos(want_angle);
      cosine.check(true, cosine_gain_in_double(cos_result), cosine_gain<reference>(cos_result), x, n);
    }
  }
  for (const step_tally* step : {&position, &linear, &angle, &mixed, &cosine}) {
    EXPECT_EQ(step->mismatches, 0) << step->name;
    std::printf("%s: %lld of %lld frames left to the extended type\n", step->name, step->fallbacks, frames);
  }
  // Frames whose 64-bit quotient lies near a tie between doubles: about 1 in
  // 2048, the tie test's width, for the quotient's residual falls evenly. More would mean the double path gives up
  // where it need not, and the table would cost what it did.
  EXPECT_LT(position.fallbacks, frames / 1500);
  EXPECT_LT(angle.fallbacks, frames / 1500);
  EXPECT_GT(position.fallbacks, 0);  // the ties are there, and were found
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%lld frames x 5 steps compared in %.2f s\n", frames, elapsed);
}

// Windows of other lengths than the tool's whole seconds: short ones, powers
// of two and multiples of 4096 (where 2048 residual / n can fall on a half),
// one whose first frame's quotient 1 / 44856, far below 2^-11, rounds
// differently through 64 bits (none of the tool's windows has such a frame),
// and long ones up to the largest int32 (only their ends and a sample of
// frames between, from a fixed seed).
TEST(FadeDouble, OtherWindowLengthsHaveTheExtendedBitsToo) {
  step_tally position{"position"}, linear{"linear"}, angle{"angle"};
  const auto check_frame = [&](int32_t x, int32_t n) {
    double got = 0.0;
    bool handled = position_in_double(x, n, &got);
    position.check(handled, got, fade_position<reference>(x, n), x, n);
    linear.check(true, linear_in_double(x, n), linear_gain<reference>(x, n), x, n);
    handled = angle_in_double(x, n, &got);
    angle.check(handled, got, cosine_angle<reference>(x, n), x, n);
  };
  for (const int32_t n : {1, 2, 3, 5, 7, 64, 1000, 4096, 12288, 44856, 65536, 196608, 176400 + 1}) {
    for (int32_t x = 0; x < n; ++x) check_frame(x, n);
  }
  std::mt19937_64 random(7);
  for (const int32_t n : {(1 << 21) - 1, 1 << 21, (1 << 22) + 3, 3 << 24, (1 << 30) + 7, INT32_MAX}) {
    std::uniform_int_distribution<int32_t> frame(0, n - 1);
    for (int32_t i = 0; i < 20000; ++i) {
      check_frame(i, n);
      check_frame(n - 1 - i, n);
      check_frame(frame(random), n);
    }
  }
  for (const step_tally* step : {&position, &linear, &angle}) EXPECT_EQ(step->mismatches, 0) << step->name;
}

// The two sums beyond the tool's frames, wherever their inputs may lie:
// positions from 0 to just below 1, tiny ones among them, where 1 - position
// is inexact in 64 bits; gains from 2^-10 to 1; cosines from -1 to 1, near
// 0 and near -1 among them.
TEST(FadeDouble, SumsHaveTheExtendedBitsOverTheirWholeDomain) {
  std::mt19937_64 random(2026);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  step_tally mixed{"mixed"}, cosine{"cosine gain"};
  std::vector<double> positions = {0.0, 0x1p-60, 0x1p-30, 0x1p-13, 0x1p-12, 0.5, std::nextafter(1.0, 0.0)};
  std::vector<double> pow_results = {0x1p-10, 0.001, 0.5, std::nextafter(0.5, 0.0), 1.0, std::nextafter(1.0, 0.0)};
  std::vector<double> cosines = {-1.0, 1.0, 0.0, -0.5, 0.5, 0x1p-1074, -0x1p-1074, 0x1p-60, -0x1p-60,
                                 std::nextafter(-1.0, 0.0), std::nextafter(1.0, 0.0)};
  for (int i = 0; i < 200000; ++i) {
    positions.push_back(i % 2 == 0 ? unit(random) : std::ldexp(unit(random), -12 - i % 40));
    pow_results.push_back(std::ldexp(1.0 + unit(random), -1 - i % 10));
    cosines.push_back(i % 3 == 0 ? 2 * unit(random) - 1 : std::ldexp(i % 2 == 0 ? 1.0 : -1.0, -(i % 70)) * unit(random));
  }
  for (size_t i = 0; i < positions.size(); ++i) {
    for (size_t j = i % 7; j < pow_results.size(); j += positions.size() / 3) {
      const double position = positions[i];
      const double pow_result = pow_results[j];
      mixed.check(true, mixed_in_double(position, pow_result), mixed_gain<reference>(position, pow_result),
                  static_cast<int32_t>(i), static_cast<int32_t>(j));
    }
  }
  for (size_t i = 0; i < cosines.size(); ++i) {
    cosine.check(true, cosine_gain_in_double(cosines[i]), cosine_gain<reference>(cosines[i]),
                 static_cast<int32_t>(i), 0);
  }
  EXPECT_EQ(mixed.mismatches, 0);
  EXPECT_EQ(cosine.mismatches, 0);
}

// The gain of frame x composed from the extended steps alone, as the curves
// define it, with the library's pow and cos.
double extended_gain(int32_t pattern, int32_t x, int32_t n) {
  switch (pattern) {
    case 0:
      return std::pow(FADE_FLOOR, fade_position<reference>(x, n));
    case 1:
      return linear_gain<reference>(x, n);
    case 2: {
      const double position = fade_position<reference>(x, n);
      return mixed_gain<reference>(position, std::pow(FADE_FLOOR, position));
    }
    default:
      return cosine_gain<reference>(std::cos(cosine_angle<reference>(x, n)));
  }
}

// Whole windows of several lengths, each curve, filled in slices of uneven
// sizes in reverse order (as workers might finish them), and in one call.
TEST(FadeGainTable, SlicesInAnyOrderMakeTheTableOfTheExtendedSteps) {
  for (const int32_t n : {1, 2, 3, 1000, SECOND, 7 * SECOND + 1, 30 * SECOND}) {
    for (int32_t pattern = 0; pattern < 4; ++pattern) {
      std::vector<double> sliced(static_cast<size_t>(n), -1.0);
      std::vector<int32_t> starts = {0};
      for (int32_t size = 1; starts.back() < n; size = size * 3 + 1) starts.push_back(std::min(n, starts.back() + size));
      for (size_t s = starts.size() - 1; s > 0; --s) {
        fill_fade_gains(pattern, n, starts[s - 1], starts[s] - starts[s - 1], sliced.data() + starts[s - 1]);
      }
      const fade_gain_table whole = fade_window_gains(pattern, n);
      ASSERT_EQ(whole.size, n);
      long long mismatches = 0;
      for (int32_t x = 0; x < n; ++x) {
        const double want = extended_gain(pattern, x, n);
        const double from_slices = sliced[static_cast<size_t>(x)];
        const double from_whole = whole.gains[static_cast<size_t>(x)];
        if ((bits(from_slices) != bits(want) || bits(from_whole) != bits(want)) && ++mismatches <= 5) {
          ADD_FAILURE() << "pattern " << pattern << " n " << n << " x " << x << ": slices " << from_slices
                        << ", whole " << from_whole << ", want " << want;
        }
      }
      EXPECT_EQ(mismatches, 0) << "pattern " << pattern << " n " << n;
    }
  }
}

TEST(FadeGainTable, EmptySliceWritesNothing) {
  double guard = -1.0;
  fill_fade_gains(3, SECOND, SECOND, 0, &guard);
  fill_fade_gains(0, SECOND, 0, 0, &guard);
  EXPECT_EQ(guard, -1.0);
}

}  // namespace
