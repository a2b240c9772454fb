#include "driver/track_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/console.h"
#include "platform/files.h"

namespace {

#ifdef _WIN32
constexpr const char* PATH_SEPARATORS = "/\\";
#else
constexpr const char* PATH_SEPARATORS = "/";
#endif

void fail(track_file& file, track_failure failure, int error, const char* reason = nullptr) {
  if (file.failure != track_failure::none) return;
  file.failure = failure;
  file.error = error;
  file.reason = reason;
}

// Beside the final name and unique to the run: NAME.XXXXXXXX.part. The short
// form, XXXX.part in the same folder, is no longer than any track's name, for
// a path at the system's limit.
std::string temporary_name(const std::string& path, uint32_t random, bool short_name) {
  char suffix[16];
  if (!short_name) {
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random));
    return path + suffix;
  }
  std::snprintf(suffix, sizeof suffix, "%04x.part", static_cast<unsigned>(random & 0xFFFFu));
  const size_t slash = path.find_last_of(PATH_SEPARATORS);
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + suffix;
}

}  // namespace

track_file create_track_file(const std::string& path, int slot) {
  track_file file = {path, slot, ""};
  bool short_name = false;
  int error = EIO;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.temporary = temporary_name(path, random_bits(), short_name);
    arm_interrupt_cleanup(slot, file.temporary.c_str());
    error = create_new_file(file.temporary.c_str(), &file.file);
    if (error == 0) {
      file.open = true;
      return file;
    }
    disarm_interrupt_cleanup(slot);
    if (error == ENAMETOOLONG && !short_name) {
      short_name = true;
    } else if (error != EEXIST) {
      break;  // a name that is taken is never ours to remove: another is tried
    }
  }
  fail(file, track_failure::create, error);
  file.temporary.clear();  // not ours: nothing to remove
  return file;
}

void close_track_file(track_file& file, render_result rendered, const output_sink& out) {
  if (rendered.failed == failed_stream::archive) fail(file, track_failure::read, rendered.error);
  if (rendered.failed == failed_stream::output) {
    fail(file, track_failure::write, rendered.error, rendered.error == out.error ? out.reason : nullptr);
  }
  errno = 0;
  if (!keep_permissions(file.file, file.path.c_str())) fail(file, track_failure::create, errno_or_eio());
  file.bytes = out.length;
  const int error = close_output_file(file.file);
  if (error != 0) fail(file, track_failure::write, error);
  file.open = false;
}

bool settle_track_file(track_file& file, const char* archive) {
  if (file.failure == track_failure::none && !replace_file(file.temporary.c_str(), file.path.c_str())) {
    fail(file, track_failure::create, errno_or_eio());
  }
  const char* name = file.path.c_str();
  switch (file.failure) {
    case track_failure::none:
      disarm_interrupt_cleanup(file.slot);
      return true;
    case track_failure::create:
      print_line("cannot create %s: %s\n", name, error_text(file.error));
      break;
    case track_failure::read:
      print_line("cannot read %s: %s\n", archive, error_text(file.error));
      break;
    case track_failure::write:
      print_line("cannot write %s: %s\n", name, file.reason != nullptr ? file.reason : error_text(file.error));
      break;
  }
  discard_track_file(file);
  return false;
}

void discard_track_file(track_file& file) {
  if (file.open) close_output_file(file.file);
  file.open = false;
  if (!file.temporary.empty()) remove_file(file.temporary.c_str());
  disarm_interrupt_cleanup(file.slot);
}
