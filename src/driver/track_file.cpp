#include "driver/track_file.h"

#include <cerrno>
#include <cstring>

#include "driver/console.h"
#include "platform/files.h"

namespace {

void fail(track_file& file, track_failure failure, int error) {
  if (file.failure != track_failure::none) return;
  file.failure = failure;
  file.error = error;
}

}  // namespace

track_file create_track_file(const std::string& path, int slot) {
  track_file file = {path, slot, "", nullptr, track_failure::none, 0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.temporary = path + "." + std::to_string(process_id());
    if (attempt > 0) file.temporary += '-' + std::to_string(attempt);
    file.temporary += ".part";
    arm_interrupt_cleanup(slot, file.temporary.c_str());
    if (attempt == 0) remove_file(file.temporary.c_str());
    file.stream = create_new_file(file.temporary.c_str());
    if (file.stream != nullptr) return file;
    if (errno != EEXIST) break;
  }
  fail(file, track_failure::create, errno_or_eio());
  file.temporary.clear();  // not ours: nothing to remove
  disarm_interrupt_cleanup(slot);
  return file;
}

void close_track_file(track_file& file, render_result rendered) {
  if (rendered.failed == failed_stream::archive) fail(file, track_failure::read, rendered.error);
  if (rendered.failed == failed_stream::output) fail(file, track_failure::write, rendered.error);
  errno = 0;
  if (!keep_permissions(file.stream, file.path.c_str())) fail(file, track_failure::create, errno_or_eio());
  errno = 0;
  if (std::fclose(file.stream) != 0) fail(file, track_failure::write, errno_or_eio());
  file.stream = nullptr;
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
      print_line("cannot create %s: %s\n", name, std::strerror(file.error));
      break;
    case track_failure::read:
      print_line("cannot read %s: %s\n", archive, error_text(file.error));
      break;
    case track_failure::write:
      print_line("cannot write %s: %s\n", name, std::strerror(file.error));
      break;
  }
  discard_track_file(file);
  return false;
}

void discard_track_file(track_file& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temporary.empty()) remove_file(file.temporary.c_str());
  disarm_interrupt_cleanup(file.slot);
}
