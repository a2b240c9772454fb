/*
 * Feeds 16-bit stereo chunks to libebur128 and tracks the largest sample magnitude in the same
 * pass, so one render yields both loudness and peak. A meter is started, passed as the context of
 * measure_frames for each chunk, queried, then freed. The album figure reads the meters' live
 * states, so it must be taken before any of them is freed.
 */
#include "render/loudness_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "render/track_renderer.h"
#include "shared/little_endian.h"

namespace loopcut {

namespace {

ebur128_state* state_of(const loudness_meter& meter) { return static_cast<ebur128_state*>(meter.state); }

}  // namespace

loudness_meter start_meter() { return {ebur128_init(2, SAMPLE_RATE, EBUR128_MODE_I), 0}; }

int measure_frames(void* context, unsigned char* bytes, int32_t n) {
  loudness_meter& meter = *static_cast<loudness_meter*>(context);
  // The samples as numbers, whatever the host's byte order.
  short samples[CHUNK_BYTES / 2];
  // The local array holds CHUNK_BYTES / 2 samples, so n must not exceed CHUNK_BYTES.
  const int32_t count = n / 2;
  int32_t largest = meter.largest_sample;
  for (int32_t i = 0; i < count; ++i) {
    samples[i] = load_i16(bytes + 2 * i);
    // Widened before abs, because -32768 has the magnitude 32768, which 16 bits cannot hold.
    largest = std::max(largest, std::abs(static_cast<int32_t>(samples[i])));
  }
  meter.largest_sample = largest;
  return ebur128_add_frames_short(state_of(meter), samples, static_cast<size_t>(n / BYTES_PER_FRAME)) == EBUR128_SUCCESS
             ? 0
             : ENOMEM;
}

double meter_loudness(const loudness_meter& meter) {
  double lufs = -HUGE_VAL;
  ebur128_loudness_global(state_of(meter), &lufs);
  return lufs;
}

// A sample of -32768 gives exactly 1.0, and 32767 gives just under it.
double meter_peak(const loudness_meter& meter) { return meter.largest_sample / 32768.0; }

double album_loudness(std::span<const loudness_meter> meters) {
  std::vector<ebur128_state*> states;
  for (const loudness_meter& meter : meters) states.push_back(state_of(meter));
  double lufs = -HUGE_VAL;
  ebur128_loudness_global_multiple(states.data(), states.size(), &lufs);
  return lufs;
}

void free_meter(loudness_meter& meter) {
  ebur128_state* state = state_of(meter);
  // ebur128_destroy nulls only the local pointer, so the meter's own is cleared below, which makes
  // a second call do nothing.
  if (state != nullptr) ebur128_destroy(&state);
  meter.state = nullptr;
}

}  // namespace loopcut
