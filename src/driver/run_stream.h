// The run's one file on standard output with its loudness tags, as the
// very bytes of the file a run writes to disk. A file is written with
// stand-ins as long as any value, whose room its header keeps, and then
// given the values in place (write_loudness); a stream cannot go back, so
// it gets the same stand-ins, and the bytes that the file gets again are
// put over them on their way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/loopcut_core.h"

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
