/*
 * Carries one output file from a temporary name to its final one. Creation tries random names
 * until one is free, the sink's writes go to that file by offset, closing adds the render's
 * outcome and the length, and settling renames it or prints the failure and discards it. The steps
 * share the track_file, whose first recorded failure decides what is told and keeps the rename
 * from happening.
 */
#include "driver/track_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/out_of_memory.h"
#include "driver/terminal.h"
#include "platform/files.h"

using namespace loopcut;

namespace {

// The first failure wins: a write that failed with ENOSPC keeps that error even if closing then
// fails too, so the message names the earliest cause.
void fail(track_file& file, track_failure failure, int error, const char* reason = nullptr) {
  if (file.failure != track_failure::none) return;
  file.failure = failure;
  file.error = error;
  file.reason = reason;
}

// Beside the final name and unique to the run: NAME.XXXXXXXX.part. The short
// form, XXXX.part, is no longer than any track's name, for a name or a path
// at the system's limit.
std::string temporary_name(const std::string& name, uint32_t random, bool short_name) {
  char suffix[16];
  if (!short_name) {
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random));
    return name + suffix;
  }
  // The low 16 bits alone, so 0x1234abcd gives "abcd.part", nine characters, with nothing taken
  // from the name.
  std::snprintf(suffix, sizeof suffix, "%04x.part", static_cast<unsigned>(random & 0xFFFFu));
  return suffix;
}

}  // namespace

track_file create_track_file(const output_folder& folder, const std::string& name, const std::string& path, int slot) {
  track_file file = {.path = path, .slot = slot, .temporary = "", .folder = &folder, .name = name};
  bool short_name = false;
  int error = EIO;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.temporary = temporary_name(name, random_bits(), short_name);
    arm_interrupt_cleanup(slot, folder, file.temporary.c_str());
    error = create_new_file(folder, file.temporary.c_str(), &file.file);
    if (error == 0) {
      file.open = true;
      return file;
    }
    disarm_interrupt_cleanup(slot);
    // The switch to the short form happens once; a second ENAMETOOLONG ends the tries, as another
    // random name would be no shorter.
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

int write_to_track_file(void* file, int64_t offset, const unsigned char* bytes, size_t n) {
  return write_at(static_cast<track_file*>(file)->file, offset, bytes, n);
}

void close_track_file(track_file& file, render_result rendered, const output_sink& out) {
  if (rendered.failed == failed_stream::archive) fail(file, track_failure::read, rendered.error);
  if (rendered.failed == failed_stream::output) {
    // An encoder's refusal, in the words the sink keeps.
    const bool refused = rendered.error == ENCODER_REFUSED && sink_error(out) == ENCODER_REFUSED;
    fail(file, track_failure::write, rendered.error, refused ? sink_failure_text(out) : nullptr);
  }
  // Cleared so that an errno left by earlier work is not taken for the reason.
  errno = 0;
  if (!keep_permissions(file.file, *file.folder, file.name.c_str())) fail(file, track_failure::create, errno_or_eio());
  file.bytes = sink_length(out);
  // A delayed write error can surface only at closing, so it counts as a failed write.
  const int error = close_output_file(file.file);
  if (error != 0) fail(file, track_failure::write, error);
  file.open = false;
}

bool settle_track_file(track_file& file, const char* archive) {
  // A failed rename joins the creation failures, so the checks below tell and clean up both alike.
  if (file.failure == track_failure::none && !replace_file(*file.folder, file.temporary.c_str(), file.name.c_str())) {
    fail(file, track_failure::create, errno_or_eio());
  }
  const char* name = file.path.c_str();
  if (file.failure != track_failure::none && file.error == ENOMEM) {
    say_out_of_memory();  // the real cause, whichever step met it
    discard_track_file(file);
    return false;
  }
  switch (file.failure) {
    case track_failure::none:
      disarm_interrupt_cleanup(file.slot);
      return true;
    case track_failure::create:
      print_failure("cannot create %s: %s\n", name, error_text(file.error));
      break;
    case track_failure::read:
      print_failure("cannot read %s: %s\n", archive, error_text(file.error));
      break;
    case track_failure::write:
      print_failure("cannot write %s: %s\n", name, file.reason != nullptr ? file.reason : error_text(file.error));
      break;
  }
  discard_track_file(file);
  return false;
}

// Closes before removing, and clears both the open flag and the name, so a second call finds
// nothing to close or remove.
void discard_track_file(track_file& file) {
  if (file.open) close_output_file(file.file);
  file.open = false;
  // Removed once: the name may be someone else's afterwards.
  if (!file.temporary.empty()) remove_file(*file.folder, file.temporary.c_str());
  file.temporary.clear();
  disarm_interrupt_cleanup(file.slot);
}
