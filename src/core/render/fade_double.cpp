#include "render/fade_double.h"

#include <cassert>
#include <cfloat>
#include <cmath>

#include "render/fade_steps.h"
#include "shared/bit_cast.h"

namespace loopcut {

// Every double operation here must round once, to double: no wider
// intermediates, no fused multiply-add (the build passes -ffp-contract=off).
static_assert(FLT_EVAL_METHOD == 0);

namespace {

__extension__ typedef unsigned __int128 uint128;

constexpr uint64_t HIDDEN = uint64_t{1} << 52;  // a double's implicit leading bit
constexpr uint64_t FRACTION = HIDDEN - 1;
constexpr uint64_t TOP_BIT = uint64_t{1} << 63;

// PI_APPROX = PI_SIGNIFICAND x 2^-51.
constexpr uint64_t PI_SIGNIFICAND = (bit_cast<uint64_t>(PI_APPROX) & FRACTION) | HIDDEN;
static_assert((bit_cast<uint64_t>(PI_APPROX) >> 52) == 1023 + 1);

// 2^e for a normal double's exponent.
double power_of_two(int32_t e) {
  assert(e >= -1022 && e <= 1023);
  return bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
}

// y rounded to an integer, to nearest, ties to even, for |y| <= 2^51: adding
// 1.5 x 2^52 leaves no fraction bits, so the sum itself rounds.
double nearest_integer(double y) {
  constexpr double ROUNDER = 0x1.8p52;
  return (y + ROUNDER) - ROUNDER;
}

// A quotient m x 2^e / n written as (significand + residual / n) x 2^scale,
// where significand x 2^scale is a double (2^52 <= significand < 2^53) and
// |residual| <= n / 2, so that the double is the quotient correctly rounded.
// The residual is a whole number: significand x n and m x 2^(e - scale) are.
struct frame_quotient {
  uint64_t significand;
  int32_t scale;
  int64_t residual;
};

double to_double(const frame_quotient& q) {
  return bit_cast<double>((static_cast<uint64_t>(q.scale + 1075) << 52) | (q.significand - HIDDEN));
}

// The quotient m x 2^e / n, from `approximate`, a positive normal double
// within two steps of it. False where it is two steps off, where the
// quotient leaves the approximation's binade, or where m x 2^e is not a whole
// multiple of that binade's step.
bool exact_quotient(uint64_t m, int32_t e, int32_t n, double approximate, frame_quotient* out) {
  const uint64_t bits = bit_cast<uint64_t>(approximate);
  frame_quotient q = {(bits & FRACTION) | HIDDEN, static_cast<int32_t>(bits >> 52) - 1075, 0};
  const int32_t shift = e - q.scale;
  if (shift < 0) return false;
  // The true residual is at most 2.5 n < 2^63 in magnitude, so arithmetic
  // modulo 2^64 gives it exactly; m x 2^shift vanishes there once shift >= 64.
  const uint64_t scaled = shift < 64 ? m << shift : 0;
  q.residual = static_cast<int64_t>(scaled - q.significand * static_cast<uint64_t>(n));
  // One step up or down, without a branch that would guess wrong as often as
  // the approximation is a step off; two steps off is rare enough to leave.
  const int64_t step = static_cast<int64_t>(2 * q.residual > n) - static_cast<int64_t>(2 * q.residual < -n);
  q.significand += static_cast<uint64_t>(step);
  q.residual -= step * n;
  if (2 * q.residual > n || 2 * q.residual < -n) return false;
  if (q.significand < HIDDEN || q.significand >= 2 * HIDDEN) return false;
  *out = q;
  return true;
}

// Whether the quotient rounded to 64 bits is certain not to be a tie between
// two doubles, so that rounding it on to double gives the correctly rounded
// double. The ties nearest the quotient lie at significand +- 1/2, where the
// 64-bit grid is 2^-11 of a double step: the quotient lies |residual| / n
// from the double, and rounds onto the tie only if it lies within 2^-12 of a
// step of it, that is if (n - 2 |residual|) x 2048 <= n. A quotient just
// below a power of two, rounded up to it, would lie on the finer grid below:
// x / N never does (it lies at least 2^-31 of itself from any power of two it
// is not), the angle's quotient might, and is then left to the extended type.
bool clear_of_ties(const frame_quotient& q, int32_t n) {
  const int64_t magnitude = q.residual < 0 ? -q.residual : q.residual;
  return q.significand != HIDDEN && (n - 2 * magnitude) * 2048 > n;
}

}  // namespace

bool position_in_double(int32_t x, int32_t n, double* out) {
  assert(x >= 0 && x < n);
  if (x == 0) {
    *out = 0.0;
    return true;
  }
  frame_quotient q = {};
  if (!exact_quotient(static_cast<uint64_t>(x), 0, n, static_cast<double>(x) / n, &q) || !clear_of_ties(q, n)) {
    return false;
  }
  *out = to_double(q);
  return true;
}

double linear_in_double(int32_t x, int32_t n) {
  assert(x >= 0 && x < n);
  if (x == 0) return 1.0;
  // The double quotient is correctly rounded, so its residual is within
  // n / 2 and its significand within range: this never fails.
  frame_quotient q = {};
  exact_quotient(static_cast<uint64_t>(x), 0, n, static_cast<double>(x) / n, &q);
  // The quotient rounded to 64 bits is d + j x 2^(scale - 11), d the double
  // and j = 2048 residual / n rounded to nearest, ties to even (|j| <= 1024;
  // 2048 d is even). x / N lies at least 2^-31 of itself from any power of
  // two it is not, so it never rounds up onto one from the finer grid
  // below. The double division gives j exactly: a half-way 2048 residual / n
  // is a double, and any other lies at least 1 / 2n > 2^-32 from a half,
  // beyond the division's error of 2^-43.
  const double j = nearest_integer(static_cast<double>(2048 * q.residual) / n);
  const double d = to_double(q);
  // 1 - d = a + a_low exactly (a_low is what 1 - d loses, Fast2Sum), so the
  // exact 1 - t is a + c, c = a_low - j x 2^(scale - 11), itself exact: both
  // terms are multiples of 2^(scale - 11) below 2^-53, 42 bits at most.
  const double a = 1.0 - d;
  const double a_low = (-d) - (a - 1.0);
  const double c = a_low - j * power_of_two(q.scale - 11);
  // Rounded to 64 bits: for t < 1/2, 1 - t lies in (1/2, 1), whose grid is
  // 2^-64, a on it at an even place, so c rounds there alone; for t >= 1/2, c
  // is already a multiple of 2^-64 and 1 - t is exact. Then one rounding to
  // double, by the addition itself.
  return a + nearest_integer(c * 0x1p64) * 0x1p-64;
}

bool angle_in_double(int32_t x, int32_t n, double* out) {
  assert(x >= 0 && x < n);
  if (x == 0) {
    *out = 0.0;
    return true;
  }
  // x x PI_APPROX exactly is product x 2^-51, at most 84 bits; rounded to
  // 64 bits it is y x 2^y_scale, bit 63 of y set.
  const uint128 product = static_cast<uint128>(static_cast<uint64_t>(x)) * PI_SIGNIFICAND;
  const uint64_t high = static_cast<uint64_t>(product >> 64);
  const int length = high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<uint64_t>(product));
  uint64_t y = 0;
  int32_t y_scale = 0;
  if (length <= 64) {
    y = static_cast<uint64_t>(product) << (64 - length);
    y_scale = length - 64 - 51;
  } else {
    const int drop = length - 64;
    y = static_cast<uint64_t>(product >> drop);
    y_scale = drop - 51;
    const uint64_t rest = static_cast<uint64_t>(product) & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    if (rest > half || (rest == half && (y & 1) != 0)) {
      ++y;
      if (y == 0) {
        y = TOP_BIT;
        ++y_scale;
      }
    }
  }
  // y rounded to double and divided lies within two steps of the quotient.
  const double approximate = static_cast<double>(y) * power_of_two(y_scale) / n;
  frame_quotient q = {};
  if (!exact_quotient(y, y_scale, n, approximate, &q) || !clear_of_ties(q, n)) return false;
  *out = to_double(q);
  return true;
}

double mixed_in_double(double position, double pow_result) {
  assert(position >= 0.0 && position < 1.0 && pow_result >= 0x1p-10 && pow_result <= 1.0);
  // 1 - position rounded to 64 bits, as u + u_low: u the double, u_low what
  // it loses (Fast2Sum, exact), rounded to the 2^-64 grid of (1/2, 1), on
  // which u lies at an even place. For position >= 1/2, u is exact.
  const double u = 1.0 - position;
  const double u_low = nearest_integer(((-position) - (u - 1.0)) * 0x1p64) * 0x1p-64;
  // pow_result + (u + u_low) = s + t exactly: s the double sum, e what it
  // loses (TwoSum); t = e + u_low is exact, both being multiples of 2^-64
  // below 2^-51 (pow_result >= 2^-10 is a multiple of 2^-62).
  const double s = pow_result + u;
  const double s_pow = s - u;
  const double e = (pow_result - s_pow) + (u - (s - s_pow));
  const double t = e + u_low;
  // The exact sum rounded to 64 bits: above 1 its grid is 2^-63, on which s
  // lies at an even place; below 1 it needs no rounding. At s = 1, |t| is at
  // most half a double step, and the sum rounds back to 1 either way.
  const double t_64 = s > 1.0 ? nearest_integer(t * 0x1p63) * 0x1p-63 : t;
  // Rounded once to double by the addition; halving is exact.
  return (s + t_64) * 0.5;
}

double cosine_gain_in_double(double cos_result) {
  assert(cos_result >= -1.0 && cos_result <= 1.0);
  // cos_result + 1 = s + e exactly (Fast2Sum, |cos_result| <= 1).
  const double s = cos_result + 1.0;
  const double e = cos_result - (s - 1.0);
  if (e == 0.0) return s * 0.5;
  // The exact sum rounded to 64 bits: e rounds to the 64-bit grid of the
  // binade of s, on which s lies at an even place. (When s is a power of two
  // and e < 0 the sum lies in the binade below, on a finer grid; but then
  // |e| is at most half a double step of that binade, and the sum rounds
  // back to s on either grid.)
  const int32_t exponent = static_cast<int32_t>(bit_cast<uint64_t>(s) >> 52) - 1023;
  const double e_64 = nearest_integer(e * power_of_two(63 - exponent)) * power_of_two(exponent - 63);
  return (s + e_64) * 0.5;
}

}  // namespace loopcut
