#include "driver/cover_file.h"

#include <vector>

#include "driver/console.h"
#include "core/loopcut_core.h"
#include "platform/files.h"

bool load_cover(const std::string& path, cover_image* cover) {
  input_file file;
  int error = open_input_file(path.c_str(), &file);
  std::vector<unsigned char> bytes;
  if (error == 0) {
    const int64_t length = input_file_length(file);
    if (length < 0) {
      error = errno;
    } else if (length <= MAX_COVER_BYTES) {
      bytes.resize(static_cast<size_t>(length));
      error = read_at(file, 0, bytes.data(), static_cast<int32_t>(length));
    } else {
      bytes.resize(static_cast<size_t>(MAX_COVER_BYTES) + 1);  // enough to be told too large
    }
    close_input_file(file);
  }
  if (error != 0) {
    print_line("cannot read %s: %s\n", path.c_str(), error_text(error));
    return false;
  }
  const std::string why = read_cover(std::move(bytes), cover);
  if (why.empty()) return true;
  print_line("cannot use %s as the cover: %s\n", path.c_str(), why.c_str());
  return false;
}
