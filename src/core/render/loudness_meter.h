// The loudness of a track's audio as EBU R128 measures it (through
// libebur128), and its sample peak, taken from the very frames a file gets.
#pragma once

#include <cstdint>
#include <span>

#include "core/loopcut_core.h"

namespace loopcut {

// One track's measurement (loudness_meter): libebur128's state, freed by
// free_meter, and the largest sample magnitude so far (taken here, where the
// samples are read anyway: cheaper than libebur128's own pass over them).

// A meter for 16-bit stereo at 44100 Hz; its state is null where memory
// runs out.
loudness_meter start_meter();

// The audio sink that measures: `context` is a loudness_meter. Returns 0, or
// ENOMEM.
int measure_frames(void* context, unsigned char* bytes, int32_t n);

// The integrated loudness in LUFS (minus infinity for silence) and the
// sample peak as a fraction of full scale, of what the meter has measured.
double meter_loudness(const loudness_meter& meter);
double meter_peak(const loudness_meter& meter);

// The integrated loudness of all the meters' audio taken together: an
// album's.
double album_loudness(std::span<const loudness_meter> meters);

}  // namespace loopcut
