// Writes one track's WAV file: header, intro, loop passes, fade window.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalogue/archive_layout.h"
#include "catalogue/track_table.h"
#include "driver/options.h"

// The largest unit read, faded and written at once: one second of audio.
constexpr int32_t CHUNK_BYTES = BYTES_PER_SECOND;

enum class failed_stream { none, archive, output };

// How a render ended. On failure, `failed` names the stream whose seek, read
// or write failed and `error` holds its errno, or 0 when a read came up short
// because the archive ended.
struct render_result {
  failed_stream failed;
  int error;
};

constexpr render_result RENDER_OK = {failed_stream::none, 0};

// The number of audio bytes after the header: the intro, `repeat` loop passes
// and, for a negative fade, the tail.
int32_t track_data_size(const track_entry& entry, const run_options& options);

// Writes the whole WAV file of `entry` to `out`, which stands at its start:
// the header (sizes final before any audio is read), the intro and the loop
// passes, and the fade. A positive fade scales the last |fade| seconds of the
// passes; a negative one appends |fade| seconds that continue from the loop
// start, going round the loop again if it is shorter. Reads nothing outside
// [start, loop_end). Leaves both streams open. Stops at the first failed
// seek, read or write and never writes bytes it has not just read.
render_result render_track(FILE* in, FILE* out, const track_entry& entry, const run_options& options);

// Copies archive bytes [from, to) to `out` unchanged, in chunks of at most
// CHUNK_BYTES through `buffer`, each read after an absolute seek.
render_result copy_range(FILE* in, FILE* out, int32_t from, int32_t to, unsigned char* buffer);

// As copy_range, with each frame scaled by the gain of the options' fade
// curve; the first frame of the range is frame `first_frame` of the window.
render_result fade_range(FILE* in, FILE* out, int32_t from, int32_t to, int32_t first_frame,
                         const run_options& options, unsigned char* buffer);
