// One track's audio: the intro, the loop passes and the fade, read from the
// archive and handed on in chunks to whatever encodes it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <span>
#include "render/fade.h"
#include "shared/types.h"

// The largest unit read, faded and written at once: one second of audio.
constexpr int32_t CHUNK_BYTES = BYTES_PER_SECOND;

enum class failed_stream { none, archive, output };

// How a render ended. On failure, `failed` names the side that failed and
// `error` holds its errno, or ENDED_EARLY when a read came up short because
// the archive ended.
struct render_result {
  failed_stream failed;
  int error;
};

constexpr render_result RENDER_OK = {failed_stream::none, 0};

// errno after a failed stream call, or EIO where the call set none, so that
// every failure has a reason to print.
inline int errno_or_eio() { return errno != 0 ? errno : EIO; }

// Where a track's audio comes from: `read` fills `buffer` with the `n` archive
// bytes at `offset` and returns 0, or ENDED_EARLY when the archive ends
// first, or the errno of its failure. It keeps no position, so that several
// tracks can read one archive at once.
// Where the gains may still be in the making, `await_gains` returns once
// they are made; render_audio calls it before it scales a frame.
struct audio_source {
  int (*read)(void* context, int64_t offset, unsigned char* buffer, int32_t n);
  void* context;
  void (*await_gains)(void* context) = nullptr;
};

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

// The frames of the run's fade window: |fade| x SAMPLE_RATE, 0 without a fade.
int32_t fade_window_frames(const run_options& options);

// The gains that render_audio takes for a run with these options: the fade
// window's (fade_window_gains), fade_window_frames of them, or none when the
// run does not fade. The run's curve and window length are fixed, so the
// driver makes them once for every track.
fade_gain_table run_fade_gains(const run_options& options);

// The number of audio bytes of the track: the intro, `repeat` loop passes
// and, for a negative fade, the tail.
int32_t track_data_size(const track_entry& entry, const run_options& options);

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
