// A track's stream cut into pieces that encoders of their own write apart,
// on any thread and in any order, and that join, in order, into the very
// bytes one encoder writes. Only a format whose frames do not depend on the
// frames before them, or only up to a point where that dependence starts
// again, can be cut so: FLAC.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/output_sink.h"

namespace loopcut {

// A format's pieces, beside its row (output_format::pieces).
//
// `plan` cuts a track into pieces of about `piece_frames` each (fewer where
// the stream can only be cut at coarser steps; at least one step).
// `piece_bytes` is the most one piece of the plan takes encoded,
// `encoder_memory` the most one encoder of a piece takes beside it (measured,
// the library's own included).
//
// `start_piece`, `feed_piece` and `finish_piece` encode piece k into `*into`,
// as output_format's start, feed and finish write a file: `feed_piece` takes
// the piece's PCM frames in order; `finish_piece` completes the piece when
// `complete` and frees the encoder either way. False with the failure noted
// in `*into`.
//
// `start_join` begins the stream in `out`, at the start of an empty target,
// as one encoder begins it; `join_piece` appends the next piece, in order
// (a piece that failed fails the stream with its own failure);
// `finish_join` completes the stream when `complete` (every piece joined),
// with the MD5 of the track's audio (audio_md5.h) where `out` can seek (the
// stream info holds it), and frees the join either way. False with the
// failure noted in `out`.
struct stream_pieces {
  piece_plan (*plan)(const track_encoding& track, int32_t piece_frames);
  int64_t (*piece_bytes)(const track_encoding& track, const piece_plan& plan);
  int64_t (*encoder_memory)(const track_encoding& track);
  bool (*start_piece)(const track_encoding& track, const piece_plan& plan, int32_t k, encoded_piece* into,
                      void** encoder);
  bool (*feed_piece)(void* encoder, unsigned char* bytes, int32_t n);
  bool (*finish_piece)(void* encoder, bool complete);
  bool (*start_join)(output_sink& out, const track_encoding& track, const piece_plan& plan, void** join);
  bool (*join_piece)(void* join, const encoded_piece& piece);
  bool (*finish_join)(void* join, const unsigned char* md5, bool complete);
};

}  // namespace loopcut
