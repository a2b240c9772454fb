// The tags that carry a track's loudness, each format's way (its row's
// loudness_tags): ReplayGain 2.0 or Opus's R128 gains.
#pragma once

#include <vector>

#include "formats/output_format.h"

namespace loopcut {

// The loudness of a track and of all the run's tracks together (EBU R128,
// in LUFS; minus infinity for silence), and their sample peaks, as
// fractions of full scale.
struct track_loudness {
  double track_lufs;
  double track_peak;
  double album_lufs;
  double album_peak;
};

// The tags for `loudness` in `style`; with nullptr, the same tags holding
// values as long as any can be, for a size bound made before the loudness is
// measured. ReplayGain: REPLAYGAIN_TRACK_GAIN "-6.52 dB" against -18 LUFS,
// REPLAYGAIN_TRACK_PEAK "0.912345", and the same for the album. R128:
// R128_TRACK_GAIN and R128_ALBUM_GAIN, the gain to -23 LUFS in 1/256 dB.
// Gains are held within +-99.99 dB (Q7.8's range for R128), which silence
// would pass.
std::vector<tag> loudness_tag_list(loudness_tags style, const track_loudness* loudness);

}  // namespace loopcut
