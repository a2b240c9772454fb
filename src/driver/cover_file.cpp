/*
 * Reads the picture whole and hands its bytes to the core, keeping system errors and the core's
 * refusals apart until the end, where either one prints a message and returns false.
 */
#include "driver/cover_file.h"

#include <cerrno>
#include <vector>

#include "core/loopcut_core.h"
#include "driver/terminal.h"
#include "platform/files.h"

using namespace loopcut;

bool load_cover(const std::string& path, cover_handle* cover) {
  input_file file;
  int error = open_input_file(path.c_str(), &file);
  std::vector<unsigned char> bytes;
  std::vector<refusal> refused;
  if (error == 0) {
    const int64_t length = input_file_length(file);
    if (length < 0) {
      // Taken before the file is closed, since closing may change errno.
      error = errno;
    } else {
      refused = check_cover_size(length, path);  // told by its size, without reading it
      if (refused.empty()) {
        bytes.resize(static_cast<size_t>(length));
        error = read_at(file, 0, bytes.data(), static_cast<int32_t>(length));
      }
    }
    close_input_file(file);
  }
  if (error != 0) {
    print_failure("cannot read %s: %s\n", path.c_str(), error_text(error));
    return false;
  }
  // A file refused by its size was never read, so its empty buffer must not get here.
  if (refused.empty()) refused = take_cover(std::move(bytes), path, cover);
  if (refused.empty()) return true;
  print_failure("%s", first_refusal_text(refused).c_str());
  return false;
}
