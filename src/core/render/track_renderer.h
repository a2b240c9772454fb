// One track's audio: the intro, the loop passes and the fade, read from the
// archive and handed on in chunks to whatever encodes it.
#pragma once

#include <cstdint>
#include <span>

#include "core/loopcut_core.h"

namespace loopcut {

// Where a track's audio goes, chunk by chunk. `write` takes `n` bytes of whole
// PCM frames (which it may change) and returns 0, or the errno of its failure.
// `copy`, where the sink stores the bytes as they are, may be there too: it
// moves the `n` archive bytes at `offset` into the sink itself, without the
// renderer reading them, and returns how many it moved, from the first on.
// Fewer than `n` means it stopped (for any reason): the renderer reads and
// writes the rest, whose failure says which side failed, so a `write` after
// a short copy may begin inside a frame.
struct audio_sink {
  int (*write)(void* context, unsigned char* bytes, int32_t n);
  void* context;
  int32_t (*copy)(void* context, int64_t offset, int32_t n);
};

// The most render_audio hands to one `copy`: small enough that progress and
// an interruption are seen often, large enough that each call is worth it.
constexpr int32_t COPY_PIECE_BYTES = 32 * CHUNK_BYTES;

// The loop's first pass as frame numbers of the track's audio: the intro's
// frame count, and the last frame of the loop (inclusive).
int32_t loop_start_frame(const track_entry& entry);
int32_t loop_end_frame(const track_entry& entry);

// Hands the whole audio of `entry` to `sink`, in order, in chunks of at most
// CHUNK_BYTES read through `buffer` (CHUNK_BYTES long), each read from `in`
// at its own absolute offset. A positive fade scales the last |fade| seconds
// of the passes; a negative one appends |fade| seconds that continue from the
// loop start, going round the loop again if it is shorter. `gains` are the
// run's (run_fade_gains). Reads nothing outside [start, loop_end). Stops at
// the first failure and never hands on bytes it has not just read. Where
// `sink` has a `copy`, every range that is not faded goes to it first, in
// pieces of at most COPY_PIECE_BYTES.
render_result render_audio(audio_source in, const track_entry& entry, const run_options& options,
                           std::span<const double> gains, unsigned char* buffer, audio_sink sink);

// As render_audio, for the frames [first_frame, end_frame) of the track's
// audio alone (0 <= first_frame <= end_frame <= its frames): the very bytes
// that render_audio hands on for them, wherever they lie (in any pass, in the
// fade, in the tail), so that pieces of a track rendered apart, on any
// thread, join into its whole audio. Reads only what those frames need.
render_result render_audio_frames(audio_source in, const track_entry& entry, const run_options& options,
                                  std::span<const double> gains, int32_t first_frame, int32_t end_frame,
                                  unsigned char* buffer, audio_sink sink);

// The track with no end: its intro and loop, then the loop again and again,
// until reading or `sink` fails, whose failure it returns.
render_result render_endless(audio_source in, const track_entry& entry, unsigned char* buffer, audio_sink sink);

}  // namespace loopcut
