#include "render/soft_extended.h"

#include <cassert>

#include "shared/bit_cast.h"

namespace loopcut {

namespace {

__extension__ typedef unsigned __int128 uint128;

constexpr uint64_t TOP_BIT = uint64_t{1} << 63;

int leading_zeros(uint128 value) {
  const uint64_t high = static_cast<uint64_t>(value >> 64);
  if (high != 0) return std::countl_zero(high);
  return 64 + std::countl_zero(static_cast<uint64_t>(value));
}

// Rounds (m + f) x 2^scale to the extended format, where 0 <= f < 1 and
// `inexact` says whether f > 0. When inexact, m must hold at least 65
// significant bits, so that f lies wholly below the rounding position.
soft_extended round_to_extended(bool negative, uint128 m, int32_t scale, bool inexact) {
  if (m == 0) return {0, 0, false};
  const int shift = leading_zeros(m);
  assert(!inexact || shift < 64);
  m <<= shift;
  int32_t exponent = scale + 127 - shift;
  uint64_t significand = static_cast<uint64_t>(m >> 64);
  const uint64_t rest = static_cast<uint64_t>(m);
  const bool above_half = (rest & ~TOP_BIT) != 0 || inexact;
  if ((rest & TOP_BIT) != 0 && (above_half || (significand & 1) != 0)) {
    ++significand;
    if (significand == 0) {
      significand = TOP_BIT;
      ++exponent;
    }
  }
  return {significand, exponent, negative};
}

bool magnitude_less(const soft_extended& a, const soft_extended& b) {
  if (a.significand == 0) return b.significand != 0;
  if (b.significand == 0) return false;
  if (a.exponent != b.exponent) return a.exponent < b.exponent;
  return a.significand < b.significand;
}

}  // namespace

soft_extended soft_from_int(int32_t value) {
  if (value == 0) return {0, 0, false};
  const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(value))
                                       : static_cast<uint64_t>(value);
  const int shift = std::countl_zero(magnitude);
  return {magnitude << shift, 63 - shift, value < 0};
}

soft_extended soft_from_double(double value) {
  const uint64_t bits = bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) {
    if (fraction == 0) return {0, 0, negative};
    const int shift = std::countl_zero(fraction);  // subnormal
    return {fraction << shift, -1074 + 63 - shift, negative};
  }
  return {(fraction | (uint64_t{1} << 52)) << 11, biased - 1023, negative};
}

soft_extended soft_divide(soft_extended a, int32_t n) {
  assert(n > 0);
  if (a.significand == 0) return a;
  const uint128 numerator = static_cast<uint128>(a.significand) << 64;
  const uint128 quotient = numerator / static_cast<uint32_t>(n);  // at least 97 bits
  const bool inexact = numerator % static_cast<uint32_t>(n) != 0;
  return round_to_extended(a.negative, quotient, a.exponent - 127, inexact);
}

soft_extended soft_multiply(soft_extended a, soft_extended b) {
  const uint128 product = static_cast<uint128>(a.significand) * b.significand;
  return round_to_extended(a.negative != b.negative, product, a.exponent + b.exponent - 126, false);
}

soft_extended soft_add(soft_extended a, soft_extended b) {
  if (magnitude_less(a, b)) {
    const soft_extended swap = a;
    a = b;
    b = swap;
  }
  if (b.significand == 0) return a;
  // The larger operand's significand at bits 63..126 leaves room for a carry;
  // the smaller one is aligned to it, and whatever it loses below bit 0 is kept
  // as a sticky 1 in bit 0. That bit stands in for the lost fraction: bits are
  // lost only when the exponents differ by 64 or more, and then the result
  // keeps its top bit at 125 or above, so its rounding position lies far above
  // bit 0 and the sticky bit decides only ties, as the lost fraction would.
  const uint128 large = static_cast<uint128>(a.significand) << 63;
  const uint32_t distance = static_cast<uint32_t>(a.exponent - b.exponent);
  const uint128 small_full = static_cast<uint128>(b.significand) << 63;
  uint128 small = 0;
  bool lost = false;
  if (distance >= 127) {
    lost = true;
  } else {
    small = small_full >> distance;
    lost = (small << distance) != small_full;
  }
  if (lost) small |= 1;
  const uint128 sum = a.negative == b.negative ? large + small : large - small;
  return round_to_extended(a.negative, sum, a.exponent - 126, false);
}

soft_extended soft_negate(soft_extended a) {
  a.negative = !a.negative;
  return a;
}

double soft_to_double(soft_extended a) {
  if (a.significand == 0) return a.negative ? -0.0 : 0.0;
  uint64_t kept = a.significand >> 11;
  const uint64_t dropped = a.significand & 0x7FF;
  int32_t exponent = a.exponent;
  if (dropped > 0x400 || (dropped == 0x400 && (kept & 1) != 0)) {
    ++kept;
    if (kept == (uint64_t{1} << 53)) {
      kept >>= 1;
      ++exponent;
    }
  }
  assert(exponent >= -1022 && exponent <= 1023);
  const uint64_t bits = (a.negative ? TOP_BIT : 0) | (static_cast<uint64_t>(exponent + 1023) << 52) |
                        (kept & ((uint64_t{1} << 52) - 1));
  return bit_cast<double>(bits);
}

int32_t soft_truncate(soft_extended a) {
  if (a.significand == 0 || a.exponent < 0) return 0;
  assert(a.exponent < 31);
  const int64_t magnitude = static_cast<int64_t>(a.significand >> (63 - a.exponent));
  return static_cast<int32_t>(a.negative ? -magnitude : magnitude);
}

}  // namespace loopcut
