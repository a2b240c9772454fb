/*
 * Converts in one call, terminating null included, and turns failure into errno.
 */
#include "driver/utf8_windows.h"

#include <cerrno>

bool utf8_to_wide(const char* utf8, wchar_t* wide) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, WIDE_PATH_CHARS) == 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}
