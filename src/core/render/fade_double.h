// The envelope's extended steps (fade_steps.h) done in double arithmetic and
// a little integer arithmetic, bit for bit: the double quotient with its exact
// residual, and sums split into a rounded part and an exact remainder, tell
// where the 64-bit rounding lands. Where they cannot tell (a 64-bit result on
// a tie between doubles, which then rounds to even), the position and the
// angle say so, and the caller computes that frame in the extended type.
#pragma once

#include <cstdint>

namespace loopcut {

// fade_position<E>(x, n), x / N rounded to 64 bits then to double, into *out,
// and true; or false, leaving *out alone, where x / N lies within half a
// 64-bit step of a tie between two doubles (about 1 frame in 2000).
// Requires 0 <= x < n.
bool position_in_double(int32_t x, int32_t n, double* out);

// linear_gain<E>(x, n), 1 - x / N, for every frame. Requires 0 <= x < n.
double linear_in_double(int32_t x, int32_t n);

// cosine_angle<E>(x, n), (x x PI_APPROX) / N, into *out, and true; or false
// as for position_in_double. Requires 0 <= x < n.
bool angle_in_double(int32_t x, int32_t n, double* out);

// mixed_gain<E>(position, pow_result), for every input. Requires
// 0 <= position < 1 and 2^-10 <= pow_result <= 1, as pow(FADE_FLOOR,
// position) is.
double mixed_in_double(double position, double pow_result);

// cosine_gain<E>(cos_result), for every cos_result in [-1, 1].
double cosine_gain_in_double(double cos_result);

}  // namespace loopcut
