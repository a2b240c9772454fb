#define _CRT_RAND_S  // rand_s, the system's random numbers
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

// A narrow fopen would read the UTF-8 names in the ANSI code page, so every
// name goes through the wide API.

namespace {

// Long enough for every name the tool uses, with room for a temporary suffix.
constexpr int WIDE_PATH_CHARS = 1024;

// Converts `utf8` into `wide` (WIDE_PATH_CHARS characters); false, with errno
// set to EINVAL, when it is not valid UTF-8 or does not fit.
bool utf8_to_wide(const char* utf8, wchar_t* wide) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, WIDE_PATH_CHARS) == 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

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
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    default:
      return EIO;
  }
}

// The offset as an OVERLAPPED gives it: on a handle opened without
// FILE_FLAG_OVERLAPPED, ReadFile and WriteFile then work at that offset and
// wait until done.
OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED at = {};
  const auto position = static_cast<uint64_t>(offset);
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

}  // namespace

int open_input_file(const char* path, input_file* file) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(path, wide)) return errno;
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  const HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_from_windows(GetLastError());
  // A named pipe or a device would block or never end.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return loopcut::NOT_A_REGULAR_FILE;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

int64_t input_file_length(input_file file) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(reinterpret_cast<HANDLE>(file.handle), &size) == 0) {
    errno = errno_from_windows(GetLastError());
    return -1;
  }
  return static_cast<int64_t>(size.QuadPart);
}

int read_at(input_file file, int64_t offset, unsigned char* buffer, int32_t n) {
  int32_t done = 0;
  while (done < n) {
    OVERLAPPED at = at_offset(offset + done);
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(file.handle), buffer + done, static_cast<DWORD>(n - done), &got, &at) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return loopcut::ENDED_EARLY;
      return errno_from_windows(error);
    }
    if (got == 0) return loopcut::ENDED_EARLY;
    done += static_cast<int32_t>(got);
  }
  return 0;
}

void close_input_file(input_file file) { CloseHandle(reinterpret_cast<HANDLE>(file.handle)); }

int write_at(output_file file, int64_t offset, const unsigned char* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    OVERLAPPED at = at_offset(offset + static_cast<int64_t>(done));
    const auto want = static_cast<DWORD>(std::min<size_t>(n - done, size_t{1} << 30));
    DWORD put = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(file.handle), bytes + done, want, &put, &at) == 0) {
      return errno_from_windows(GetLastError());
    }
    if (put == 0) return EIO;
    done += put;
  }
  return 0;
}

int close_output_file(output_file file) {
  return CloseHandle(reinterpret_cast<HANDLE>(file.handle)) != 0 ? 0 : errno_from_windows(GetLastError());
}

int write_standard_output(const unsigned char* bytes, size_t n) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < n) {
    const auto want = static_cast<DWORD>(std::min<size_t>(n - done, size_t{1} << 30));
    DWORD put = 0;
    if (WriteFile(out, bytes + done, want, &put, nullptr) == 0) {
      const DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? EPIPE : errno_from_windows(error);
    }
    if (put == 0) return EIO;
    done += put;
  }
  return 0;
}

// Windows reads and writes: no copy inside its kernel has been measured there.
file_copy copy_to_file(input_file, int64_t, output_file, int64_t, int32_t) { return {0, true}; }

namespace {

// Whether the open handle `other` is the file `file`: the same volume and
// file index.
bool is_file(input_file file, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.handle), &a) != 0 &&
         GetFileInformationByHandle(other, &b) != 0 && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool is_same_file(input_file file, const char* path) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(path, wide)) return false;
  // No access asked for: enough to read the file's identity, even of a file
  // open elsewhere without sharing.
  const HANDLE other = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool same = is_file(file, other);
  CloseHandle(other);
  return same;
}

// A console or a pipe has no file index to compare.
bool is_standard_output(input_file file) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK && is_file(file, out);
}

namespace {

// `name` in `folder`, as a UTF-8 path.
std::string in_folder(const output_folder& folder, const char* name) { return std::string(folder.path) + name; }

}  // namespace

int open_output_folder(const char* path, output_folder* folder) {
  std::string joined = path;
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/' && joined.back() != ':') joined += '\\';
  if (joined.size() >= sizeof folder->path) return ENAMETOOLONG;
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(joined.empty() ? "." : joined.c_str(), wide)) return errno;
  // Without FILE_SHARE_DELETE: the folder cannot be moved or renamed while
  // the run holds it, so the names joined to its path stay right.
  const HANDLE handle = CreateFileW(wide, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_from_windows(GetLastError());
  folder->handle = reinterpret_cast<intptr_t>(handle);
  std::snprintf(folder->path, sizeof folder->path, "%s", joined.c_str());
  return 0;
}

void close_output_folder(const output_folder& folder) { CloseHandle(reinterpret_cast<HANDLE>(folder.handle)); }

int create_new_file(const output_folder& folder, const char* name, output_file* file) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(in_folder(folder, name).c_str(), wide)) return errno;
  // Shared for deletion, so that the interrupt handler, which runs on a
  // thread of its own, can remove the file while it is still open.
  const HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_from_windows(GetLastError());
  file->handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

// Windows has no permission bits to carry over; attributes stay the new file's.
bool keep_permissions(output_file, const output_folder&, const char*) { return true; }

bool replace_file(const output_folder& folder, const char* from, const char* to) {
  wchar_t wide_from[WIDE_PATH_CHARS];
  wchar_t wide_to[WIDE_PATH_CHARS];
  if (!utf8_to_wide(in_folder(folder, from).c_str(), wide_from) || !utf8_to_wide(in_folder(folder, to).c_str(), wide_to)) {
    return false;
  }
  if (MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
  errno = errno_from_windows(GetLastError());
  return false;
}

bool remove_file(const output_folder& folder, const char* name) {
  wchar_t wide[WIDE_PATH_CHARS];
  return utf8_to_wide(in_folder(folder, name).c_str(), wide) && _wremove(wide) == 0;
}

uint32_t random_bits() {
  unsigned int bits = 0;
  if (rand_s(&bits) == 0) return bits;
  static volatile LONG counter = 0;
  return static_cast<uint32_t>(GetTickCount64()) ^ (static_cast<uint32_t>(_getpid()) << 16) ^
         (static_cast<uint32_t>(InterlockedIncrement(&counter)) * 0x9E3779B9u);
}

bool query_disk_space(const char* dir, disk_space* space) {
  wchar_t wide[WIDE_PATH_CHARS];
  ULARGE_INTEGER available;
  if (!utf8_to_wide(dir, wide) || GetDiskFreeSpaceExW(wide, &available, nullptr, nullptr) == 0) return false;
  space->free_bytes = static_cast<int64_t>(available.QuadPart);
  space->block_bytes = 4096;  // NTFS's usual cluster
  return true;
}

int64_t room_freed_by_replacing(const char* path) {
  wchar_t wide[WIDE_PATH_CHARS];
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!utf8_to_wide(path, wide) || GetFileAttributesExW(wide, GetFileExInfoStandard, &data) == 0) return 0;
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// The physical memory free and the address space left, whichever is less
// (a job object's limit is not looked for).
int64_t memory_room() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return -1;
  return static_cast<int64_t>(std::min(status.ullAvailPhys, status.ullAvailVirtual));
}

bool is_directory(const char* path) {
  wchar_t wide[WIDE_PATH_CHARS];
  if (!utf8_to_wide(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has neither signal: a failed write already returns its error.
void report_write_signals_as_errors() {}

namespace {

// Converted before the file exists, so the handler only has to remove it.
// A slot is armed only once its name is complete, and its name is changed
// only while it is disarmed.
struct cleanup_slot {
  wchar_t path[WIDE_PATH_CHARS];
  volatile LONG armed;
};
cleanup_slot slots[CLEANUP_SLOTS];
volatile LONG installed = 0;

// Runs on a thread of its own. The files were opened shared for deletion, so
// they go even while they are still being written; the next handler (the
// console's, then the default one) ends the process.
void delete_armed() {
  for (cleanup_slot& slot : slots) {
    if (slot.armed) DeleteFileW(slot.path);
  }
}

BOOL WINAPI remove_on_break(DWORD) {
  delete_armed();
  return FALSE;
}

}  // namespace

void arm_interrupt_cleanup(int slot, const output_folder& folder, const char* name) {
  cleanup_slot& armed = slots[slot];
  InterlockedExchange(&armed.armed, 0);
  if (!utf8_to_wide(in_folder(folder, name).c_str(), armed.path)) return;
  InterlockedExchange(&armed.armed, 1);
  if (InterlockedExchange(&installed, 1) == 0) SetConsoleCtrlHandler(remove_on_break, TRUE);
}

void disarm_interrupt_cleanup(int slot) { InterlockedExchange(&slots[slot].armed, 0); }

void remove_armed_files() { delete_armed(); }
