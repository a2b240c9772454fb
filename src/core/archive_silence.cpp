/*
 * Reads the chosen tracks' archive bytes a chunk at a time and stops at the first one that isn't
 * zero.
 */
#include <algorithm>
#include <vector>

#include "catalogue/track_table.h"
#include "core/loopcut_core.h"

namespace loopcut {

bool archive_is_silent(audio_source in, track_range tracks) {
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    const track_entry& entry = track_table[static_cast<size_t>(i)];
    for (int64_t at = entry.start; at < entry.loop_end; at += CHUNK_BYTES) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(CHUNK_BYTES, entry.loop_end - at));
      // A failed read gives false, so true means that every byte was read.
      if (in.read(in.context, at, buffer.data(), n) != 0) return false;
      if (std::any_of(buffer.begin(), buffer.begin() + n, [](unsigned char byte) { return byte != 0; })) return false;
    }
  }
  // An empty range reads nothing and gives false.
  return tracks.end > tracks.first;
}

}  // namespace loopcut
