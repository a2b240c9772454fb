/*
 * Reads a range of the archive chunk by chunk, stopping at the first nonzero byte or failed read,
 * and sums up silence over several tracks.
 */
#include "driver/silence.h"

#include <algorithm>
#include <vector>

#include "driver/console.h"

bool archive_range_is_silent(input_file archive, int64_t start, int64_t end, int* error) {
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  *error = 0;
  for (int64_t at = start; at < end; at += CHUNK_BYTES) {
    // The last chunk may be shorter, so only the first `n` bytes of the buffer count below.
    const auto n = static_cast<int32_t>(std::min<int64_t>(CHUNK_BYTES, end - at));
    *error = read_at(archive, at, buffer.data(), n);
    if (*error != 0) return false;
    if (std::any_of(buffer.begin(), buffer.begin() + n, [](unsigned char byte) { return byte != 0; })) return false;
  }
  return true;
}

bool all_silent(const std::vector<bool>& silent) {
  // all_of holds for an empty list, hence the separate test.
  return !silent.empty() && std::all_of(silent.begin(), silent.end(), [](bool s) { return s; });
}

void warn_of_silent_archive(const char* archive_name) {
  print_line("warning: %s holds only silence where the tracks lie: probably not the game's music\n", archive_name);
}
