// Decoded audio compared with the samples it was encoded from, for the lossy
// formats: as 16-bit stereo samples, whoever decoded them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Interleaved 16-bit stereo samples.
using samples = std::vector<int16_t>;

// The samples of 16-bit little-endian stereo PCM bytes.
samples samples_of(const std::vector<unsigned char>& bytes, size_t skip_bytes = 0);

// The signal-to-noise ratio of `decoded` against `original`, in dB, over
// their common length: the original's power over the power of their
// difference (infinite where they are the same).
double snr_db(const samples& original, const samples& decoded);

// The shift of `decoded` against `original`, in frames, from -max_lag to
// max_lag, at which they correlate best (both channels) over `window` frames
// from frame `from` of the original: 0 for a decoder that keeps the
// original's alignment.
int best_lag(const samples& original, const samples& decoded, int64_t from, int64_t window, int max_lag);
