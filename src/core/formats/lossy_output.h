// What the lossy formats' encoders share: the most bytes that Ogg's framing
// adds to the packets of a stream, a stream's serial.
#pragma once

#include <cstdint>

#include "formats/output_format.h"
#include "render/track_renderer.h"

namespace loopcut {

// The most bytes of Ogg pages around `packets` packets of `packet_bytes`
// bytes in all, whatever the pages' sizes: a packet of L bytes takes
// L / 255 + 1 lacing values, so all of them at most packet_bytes / 255 +
// packets; a page holds at least one lacing value, so there are no more
// pages than that, and each costs 27 bytes of header besides one byte per
// lacing value.
inline int64_t ogg_framing_bound(int64_t packet_bytes, int64_t packets) { return 28 * (packet_bytes / 255 + packets); }

// What a file of the track typically takes: its audio at `bytes_per_second`,
// what files of its format take a second at the track's setting, and
// `header_bytes` (the tags and the cover, which are known) beside it.
inline int64_t typical_size(const track_encoding& track, int64_t bytes_per_second, int64_t header_bytes) {
  return header_bytes + static_cast<int64_t>(track.data_bytes) * bytes_per_second / BYTES_PER_SECOND;
}

// An Ogg stream's serial number for a track: the same on every run and
// platform, so that a file does not change from run to run, and another for
// each track, so that files joined end to end make a valid chain.
inline int ogg_serial(const track_encoding& track) {
  uint32_t x = static_cast<uint32_t>(track.data_bytes) ^ (static_cast<uint32_t>(track.loop_start_frame) * 0x9E3779B9u);
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  return static_cast<int>(x & 0x7FFFFFFFu);
}

}  // namespace loopcut
