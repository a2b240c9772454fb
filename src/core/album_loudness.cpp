/*
 * Folds the meters of a run into one album measurement, then joins it with each track's own
 * figures to make that track's tags.
 */
#include <algorithm>

#include "core/loopcut_core.h"
#include "formats/loudness_tags.h"
#include "render/loudness_meter.h"

namespace loopcut {

album_measurement measure_album(std::span<const loudness_meter> meters) {
  double peak = 0;
  for (const loudness_meter& meter : meters) peak = std::max(peak, meter_peak(meter));
  // With no meters the peak is 0 as well, so the emptiness test keeps that case false.
  return {album_loudness(meters), peak, !meters.empty() && peak == 0};
}

std::vector<tag> track_loudness_tags(const output_format& format, const loudness_meter& meter,
                                     const album_measurement& album) {
  if (meter.largest_sample == 0) return {};
  const track_loudness loudness = {meter_loudness(meter), meter_peak(meter), album.lufs, album.peak};
  return loudness_tag_list(format.loudness, &loudness);
}

}  // namespace loopcut
