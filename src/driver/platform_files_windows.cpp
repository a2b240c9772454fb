#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "driver/platform_files.h"
#include "driver/utf8_windows.h"

// A narrow fopen would read the UTF-8 names in the ANSI code page, so every
// name goes through the wide API.

namespace {

int errno_from_windows(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

FILE* open_for_reading(const char* path) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(path, wide)) return nullptr;
  return _wfopen(wide, L"rb");
}

int64_t stream_length(FILE* stream) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
  return _ftelli64(stream);
}

FILE* create_new_file(const char* path) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(path, wide)) return nullptr;
  // Shared for deletion, so that the interrupt handler, which runs on a
  // thread of its own, can remove the file while it is still open.
  const HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_from_windows(GetLastError());
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    if (fd < 0) {
      CloseHandle(handle);
    } else {
      _close(fd);
    }
    _wremove(wide);
    errno = error;
  }
  return stream;
}

bool replace_file(const char* from, const char* to) {
  wchar_t wide_from[WIDE_PATH_CHARS];
  wchar_t wide_to[WIDE_PATH_CHARS];
  if (!utf8_to_wide(from, wide_from) || !utf8_to_wide(to, wide_to)) return false;
  if (MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
  errno = errno_from_windows(GetLastError());
  return false;
}

bool remove_file(const char* path) {
  wchar_t wide[WIDE_PATH_CHARS];
  return utf8_to_wide(path, wide) && _wremove(wide) == 0;
}

int process_id() { return _getpid(); }
