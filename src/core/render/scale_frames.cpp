#include "render/scale_frames.h"

#include <cstddef>

#include "render/fade.h"
#include "shared/little_endian.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LOOPCUT_HAS_AVX2_PATH 1
#endif

namespace loopcut {

// Why a double product serves: write p for the exact product sample x gain,
// d for p rounded to double and e for p rounded to the extended format, which
// scale_sample truncates. Every double is an extended value and every integer
// k with |k| <= 2^15 is a double, so rounding to nearest, being monotonic,
// never puts d and e on different sides of such a k; and e = k implies d = k,
// the double grid being the coarser. So trunc(d) = trunc(e) unless d is itself
// a nonzero integer, and only then does the extended rounding have to decide.

namespace {

int16_t scale_in_double(int16_t sample, double gain) {
  const double product = sample * gain;
  const auto truncated = static_cast<int32_t>(product);
  if (truncated != 0 && static_cast<double>(truncated) == product) return scale_sample(sample, gain);
  return static_cast<int16_t>(truncated);
}

void scale_frame(unsigned char* frame, double gain) {
  store_i16(frame, scale_in_double(load_i16(frame), gain));
  store_i16(frame + 2, scale_in_double(load_i16(frame + 2), gain));
}

#if LOOPCUT_HAS_AVX2_PATH
constexpr int32_t VECTOR_FRAMES = 8;

// Two frames, whose gains `gain` holds as (g0, g0, g1, g1): their four
// products, truncated, and whether any product is a nonzero integer.
__attribute__((target("avx2"))) __m128i scale_two_frames(__m128i samples32, __m256d gain, __m256d* integers) {
  const __m256d product = _mm256_mul_pd(_mm256_cvtepi32_pd(samples32), gain);
  const __m256d whole = _mm256_round_pd(product, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  *integers = _mm256_or_pd(*integers, _mm256_andnot_pd(_mm256_cmp_pd(product, _mm256_setzero_pd(), _CMP_EQ_OQ),
                                                       _mm256_cmp_pd(whole, product, _CMP_EQ_OQ)));
  return _mm256_cvttpd_epi32(product);
}

// Eight frames at once; false, writing nothing, when scale_frame must decide
// for some product. AVX2 exists only on little-endian x86, so the samples
// load and store as they lie.
__attribute__((target("avx2"))) bool scale_eight_frames(unsigned char* frames, const double* gains) {
  const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frames));
  const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(samples));
  const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(samples, 1));
  const __m256d gains0123 = _mm256_loadu_pd(gains);
  const __m256d gains4567 = _mm256_loadu_pd(gains + 4);
  __m256d integers = _mm256_setzero_pd();
  const __m128i t0 = scale_two_frames(_mm256_castsi256_si128(low), _mm256_permute4x64_pd(gains0123, 0x50), &integers);
  const __m128i t1 =
      scale_two_frames(_mm256_extracti128_si256(low, 1), _mm256_permute4x64_pd(gains0123, 0xFA), &integers);
  const __m128i t2 = scale_two_frames(_mm256_castsi256_si128(high), _mm256_permute4x64_pd(gains4567, 0x50), &integers);
  const __m128i t3 =
      scale_two_frames(_mm256_extracti128_si256(high, 1), _mm256_permute4x64_pd(gains4567, 0xFA), &integers);
  if (_mm256_movemask_pd(integers) != 0) return false;
  // Every result fits in 16 bits, so the saturating packs only narrow.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(frames), _mm_packs_epi32(t0, t1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 16), _mm_packs_epi32(t2, t3));
  return true;
}

__attribute__((target("avx2"))) int32_t scale_frames_avx2(unsigned char* frames, int32_t frame_count,
                                                          const double* gains) {
  int32_t j = 0;
  for (; j + VECTOR_FRAMES <= frame_count; j += VECTOR_FRAMES) {
    unsigned char* eight = frames + static_cast<ptrdiff_t>(j) * 4;
    if (!scale_eight_frames(eight, gains + j)) {
      for (int32_t k = 0; k < VECTOR_FRAMES; ++k) scale_frame(eight + 4 * k, gains[j + k]);
    }
  }
  return j;
}
#endif

}  // namespace

void scale_frames(unsigned char* frames, int32_t frame_count, const double* gains) {
  int32_t j = 0;
#if LOOPCUT_HAS_AVX2_PATH
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2) j = scale_frames_avx2(frames, frame_count, gains);
#endif
  for (; j < frame_count; ++j) scale_frame(frames + static_cast<ptrdiff_t>(j) * 4, gains[j]);
}

}  // namespace loopcut
