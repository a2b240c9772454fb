// The run's one file on standard output, a stream that never goes back,
// and the loop for ever there. With its loudness tags, a stream holds the
// very bytes of the file a run writes to disk: a file is written with
// stand-ins as long as any value, whose room its header keeps, and then
// given the values in place (write_loudness); a stream cannot go back, so it
// gets the same stand-ins, and the bytes that the file gets again are put
// over them on their way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/loopcut_core.h"
#include "driver/run_source.h"
#include "driver/worker_pool.h"

// A stretch of a file written again: where it begins, and its new bytes.
struct byte_patch {
  int64_t at;
  std::vector<unsigned char> bytes;
};

// The stretches that write_loudness writes again to give the file that
// render_track makes of `plan` (its loudness tags the stand-ins) the tags
// `loudness`, in the order written, into `*patches`. False, with the
// format's words in `*reason`, where they do not fit.
bool loudness_patches(const loopcut::track_plan& plan, const std::vector<loopcut::tag>& loudness, std::vector<byte_patch>* patches,
                      const char** reason);

// The `n` bytes that go at `offset` with every patch that lies over any of
// them put over them, later ones over earlier ones: `bytes` itself where
// none does, else a copy made in `scratch`.
const unsigned char* patched(std::span<const byte_patch> patches, int64_t offset, const unsigned char* bytes, size_t n,
                             std::vector<unsigned char>& scratch);

// Writes the run's one file to standard output: its loudness, where it is
// tagged, measured first (the album is the track), and written as the file
// has it, over the stand-ins; in a format whose stream is not its file, in
// place of them. Where the track is worth pieces and `pieces_held` is not 0,
// the pool's workers encode them, at most that many held at once, and this
// thread joins them as they come. True when all of it was written; else one
// message.
bool write_stdout_file(run_source& source, loopcut::track_plan& plan, bool replaygain, worker_pool& pool,
                       int32_t pieces_held);

// The intro, then the loop for ever, until the reader goes away, which ends
// the run as done: a WAV stream's header gives no length. False, after one
// message, where the archive or standard output failed otherwise.
bool write_endless(run_source& source, const loopcut::track_plan& plan);
