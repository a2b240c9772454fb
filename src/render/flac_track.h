// Writes one track as a FLAC file through libFLAC: the same samples as its
// WAV file, with stream info, a seek table, tags, and room for more tags.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "render/track_renderer.h"
#include "shared/types.h"

// The tags and the encoder settings of one FLAC file.
struct flac_settings {
  int32_t level;          // libFLAC's compression preset, 0 to 8
  std::string title;      // TITLE, UTF-8
  int32_t track_number;   // TRACKNUMBER, 1-based; TRACKTOTAL is TRACK_COUNT
  std::string encoder;    // ENCODER, the tool and its version
  bool loop_points;       // LOOPSTART and LOOPLENGTH, in frames, for the loop's first pass
};

// The most a FLAC file of the track can take: its samples stored verbatim,
// frame headers and the metadata blocks included.
int64_t flac_file_size_bound(const track_entry& entry, const run_options& options);

// Writes the FLAC file of `entry` to `out`, which stands at the start of a
// new file that can be repositioned (the stream info and seek table are
// completed at the end). Reads the archive as render_audio does, through
// `buffer` (CHUNK_BYTES long), which the caller owns, so that several tracks
// can be encoded at once, each with its own archive stream and buffer.
// `cancelled`, when it becomes true, stops the encoding with ECANCELED.
render_result render_flac_track(FILE* in, FILE* out, const track_entry& entry, const run_options& options,
                                std::span<const double> gains, const flac_settings& settings, unsigned char* buffer,
                                const std::atomic<bool>& cancelled);
