#include "render/fade.h"

#include <cassert>
#include <cfloat>
#include <cmath>

#include "render/fade_double.h"
#include "render/fade_steps.h"

namespace loopcut {

// The hardware's format where it has one, unless the build asks for the
// software one; both give the same bits. The steps in double arithmetic
// (fade_double.h) give them too, at a third to a seventh of the software
// type's cost, but at three to five times the x87 format's (a 30-second
// window's positions: 20 ms soft, 8.5 in double, 2.6 in x87; its linear
// gains 44, 14 and 2.5; bench/envelope_bench's BM_FrameStep and the like):
// they stand in for the software type only.
#if LDBL_MANT_DIG == 64 && !defined(LOOPCUT_SOFT_EXTENDED)
using extended = long double;
constexpr bool STEPS_IN_DOUBLE = false;
#else
using extended = soft_float;
constexpr bool STEPS_IN_DOUBLE = true;
#endif

namespace {

// Each step in double arithmetic where that is the cheaper way to its bits;
// the few frames where the double arithmetic cannot tell take the extended
// type. (The linear gain and the two sums always can.)
template <bool (*in_double)(int32_t, int32_t, double*), double (*in_extended)(int32_t, int32_t)>
double step_of(int32_t x, int32_t n) {
  double step;
  if (STEPS_IN_DOUBLE && in_double(x, n, &step)) return step;
  return in_extended(x, n);
}

double position_of(int32_t x, int32_t n) { return step_of<position_in_double, fade_position<extended>>(x, n); }

double linear_of(int32_t x, int32_t n) {
  return STEPS_IN_DOUBLE ? linear_in_double(x, n) : linear_gain<extended>(x, n);
}

double angle_of(int32_t x, int32_t n) { return step_of<angle_in_double, cosine_angle<extended>>(x, n); }

double mixed_of(double position, double pow_result) {
  return STEPS_IN_DOUBLE ? mixed_in_double(position, pow_result) : mixed_gain<extended>(position, pow_result);
}

double cosine_gain_of(double cos_result) {
  return STEPS_IN_DOUBLE ? cosine_gain_in_double(cos_result) : cosine_gain<extended>(cos_result);
}

}  // namespace

double fade_gain(int32_t pattern, int32_t frame_index, int32_t window_frames) {
  double gain;
  fill_fade_gains(pattern, window_frames, frame_index, 1, &gain);
  return gain;
}

int16_t scale_sample(int16_t sample, double gain) { return scaled_sample<extended>(sample, gain); }

void fill_fade_gains(int32_t pattern, int32_t window_frames, int32_t first, int32_t count, double* out) {
  assert(first >= 0 && count >= 0 && first <= window_frames - count);
  const int32_t n = window_frames;
  const int32_t end = first + count;
  // One loop per curve, so that none asks which curve per frame.
  switch (pattern) {
    case 0:
      // pow's double result is the gain: widening it and rounding back is exact.
      for (int32_t x = first; x < end; ++x) *out++ = std::pow(FADE_FLOOR, position_of(x, n));
      break;
    case 1:
      for (int32_t x = first; x < end; ++x) *out++ = linear_of(x, n);
      break;
    case 2:
      for (int32_t x = first; x < end; ++x) {
        const double position = position_of(x, n);
        *out++ = mixed_of(position, std::pow(FADE_FLOOR, position));
      }
      break;
    default:
      for (int32_t x = first; x < end; ++x) *out++ = cosine_gain_of(std::cos(angle_of(x, n)));
      break;
  }
}

fade_gain_table fade_gain_storage(int32_t window_frames) {
  assert(window_frames >= 0);
  if (window_frames == 0) return {};
  // new without () leaves the doubles uncleared: every one is written before it is read.
  return {std::unique_ptr<double[]>(new double[static_cast<size_t>(window_frames)]), window_frames};
}

fade_gain_table fade_window_gains(int32_t pattern, int32_t window_frames) {
  assert(window_frames > 0);
  fade_gain_table table = fade_gain_storage(window_frames);
  fill_fade_gains(pattern, window_frames, 0, window_frames, table.gains.get());
  return table;
}

}  // namespace loopcut
