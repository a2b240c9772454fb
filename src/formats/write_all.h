// Writing an encoder's bytes to its file.
#pragma once

#include <cerrno>
#include <cstdio>

#include "render/track_renderer.h"

// Writes all `count` bytes to `out`: 0, or the errno of the failure.
inline int write_all(FILE* out, const unsigned char* bytes, size_t count) {
  errno = 0;
  return std::fwrite(bytes, 1, count, out) == count ? 0 : errno_or_eio();
}
