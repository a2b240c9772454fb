/*
 * Turns PCM bytes into samples, then measures decoded audio against its original in two ways: the
 * noise sample by sample, which counts a shift as noise, and the shift itself by correlation.
 */
#include "decoded_audio.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shared/little_endian.h"

samples samples_of(const std::vector<unsigned char>& bytes, size_t skip_bytes) {
  samples out;
  out.reserve((bytes.size() - skip_bytes) / 2);
  for (size_t i = skip_bytes; i + 1 < bytes.size(); i += 2) out.push_back(load_i16(bytes.data() + i));
  return out;
}

double snr_db(const samples& original, const samples& decoded) {
  const size_t n = std::min(original.size(), decoded.size());
  double signal = 0;
  double noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = original[i];
    const double d = s - decoded[i];
    signal += s * s;
    noise += d * d;
  }
  // Identical samples, or no common ones, end here, before a division by zero.
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(signal / noise);
}

int best_lag(const samples& original, const samples& decoded, int64_t from, int64_t window, int max_lag) {
  const auto frames = [](const samples& s) { return static_cast<int64_t>(s.size() / 2); };
  int best = 0;
  double best_sum = -std::numeric_limits<double>::infinity();
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double sum = 0;
    for (int64_t i = from; i < from + window && i < frames(original); ++i) {
      const int64_t j = i + lag;
      if (j < 0 || j >= frames(decoded)) continue;
      const auto a = static_cast<size_t>(2 * i);
      const auto b = static_cast<size_t>(2 * j);
      // The products are doubles because two channels at -32768 sum to 2147483648, one past a
      // 32-bit int.
      sum += static_cast<double>(original[a]) * decoded[b] + static_cast<double>(original[a + 1]) * decoded[b + 1];
    }
    // Strictly greater, so a tie keeps the smallest lag: a silent original gives -max_lag, not 0.
    if (sum > best_sum) {
      best_sum = sum;
      best = lag;
    }
  }
  return best;
}
