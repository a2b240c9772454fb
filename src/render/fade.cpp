#include "render/fade.h"

#include <bit>
#include <cmath>

#include "render/fade_steps.h"

static_assert(std::bit_cast<uint64_t>(FADE_FLOOR) == 0x3F50624DD2F1A9FCu);
static_assert(std::bit_cast<uint64_t>(PI_APPROX) == 0x400921FB54411744u);

// The native back end where the hardware has the format, unless the build
// asks for the software one; both give the same bits.
#if LOOPCUT_HAS_NATIVE_EXTENDED && !defined(LOOPCUT_SOFT_EXTENDED)
#define STEP(name) native_##name
#else
#define STEP(name) soft_##name
#endif

double fade_gain(int32_t pattern, int32_t frame_index, int32_t window_frames) {
  switch (pattern) {
    case 0:
      // pow's double result is the gain: widening it and rounding back is exact.
      return std::pow(FADE_FLOOR, STEP(position)(frame_index, window_frames));
    case 1:
      return STEP(linear_gain)(frame_index, window_frames);
    case 2: {
      const double t_d = STEP(position)(frame_index, window_frames);
      return STEP(mixed_gain)(t_d, std::pow(FADE_FLOOR, t_d));
    }
    default:
      return STEP(cosine_gain)(std::cos(STEP(cosine_angle)(frame_index, window_frames)));
  }
}

int16_t scale_sample(int16_t sample, double gain) { return STEP(scale_sample)(sample, gain); }
