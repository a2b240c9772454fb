// Where an encoder's bytes go: one seam for every output, whatever lies
// behind it (a file, standard output, the web page's memory). Formats write
// only through it; it buffers small writes, keeps the position, and keeps
// the first failure with its own words. Its inside, for the formats; a
// front end opens one and reads its length and failure (loopcut_core.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/loopcut_core.h"

namespace loopcut {

// Writes smaller than this are gathered before they go to the target;
// larger ones go straight through.
constexpr size_t SINK_BUFFER_BYTES = size_t{1} << 16;

struct output_sink {
  sink_target target;
  int64_t position = 0;  // where the next byte goes
  int64_t length = 0;    // the bytes written so far, the furthest position reached
  std::vector<unsigned char> pending;  // gathered bytes, which belong at `pending_at`
  int64_t pending_at = 0;
  // The first failure: an errno (ENOMEM for memory that ran out), or
  // ENCODER_REFUSED with the encoder's own words in `reason`.
  int error = 0;
  const char* reason = nullptr;
};

// A sink at the start of an empty target.
output_sink make_sink(sink_target target);

// A sink whose target is `bytes`, which grows as it is written.
output_sink memory_sink(std::vector<unsigned char>& bytes);

// Each returns true on success. After a failure every later call fails
// too, and the first failure stays the one the sink names.
bool sink_write(output_sink& sink, const unsigned char* bytes, size_t n);
// Moves the position, for a format that goes back to finish its header;
// false on a target that cannot seek.
bool sink_seek(output_sink& sink, int64_t offset);

// Rewrites, at `offset`, bytes that were written as `before` so that they
// are `after`, writing only the stretch where the two differ. Both must be
// as long: a refusal otherwise, since what follows them would move.
bool sink_rewrite(output_sink& sink, int64_t offset, std::span<const unsigned char> before,
                  std::span<const unsigned char> after);

// Whether the target can take archive bytes by itself.
bool sink_can_copy(const output_sink& sink);
// The target's copy of `n` archive bytes at `archive_offset` to the
// position: how many it took (see sink_target::copy_at).
int32_t sink_copy(output_sink& sink, int64_t archive_offset, int32_t n);

// Notes a failure, unless one is noted already: `error` an errno, or
// ENCODER_REFUSED with `reason`, a static text ("the Vorbis encoder refused
// the comment header"). Returns false, for `return sink_fail(...)`.
bool sink_fail(output_sink& sink, int error, const char* reason = nullptr);
bool sink_refuse(output_sink& sink, const char* reason);

}  // namespace loopcut
