// A sink's target in memory, for the tests that render without files: every
// write lands in `bytes` at its offset, until `room` (when not negative) is
// used up; a write past it fails with `error`, as a full disk does.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/loopcut_core.h"

struct memory_file {
  std::vector<unsigned char> bytes;
  int64_t room = -1;
  int error = ENOSPC;
  int writes = 0;  // calls of write_at
};

inline int write_to_memory(void* context, int64_t offset, const unsigned char* data, size_t n) {
  memory_file& file = *static_cast<memory_file*>(context);
  ++file.writes;
  const auto end = static_cast<size_t>(offset) + n;
  if (file.room >= 0 && end > static_cast<size_t>(file.room)) return file.error;
  if (file.bytes.size() < end) file.bytes.resize(end);
  std::copy(data, data + n, file.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return 0;
}

inline loopcut::sink_target memory_target(memory_file& file, bool seekable = true) {
  return {write_to_memory, nullptr, &file, seekable};
}
