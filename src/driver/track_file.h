// One track's output file on its way into place: written under a temporary
// name beside its final one, and renamed over it only once complete, so that
// a failure leaves any older file of that name as it was.
#pragma once

#include <cstdint>
#include <string>

#include "core/loopcut_core.h"
#include "platform/files.h"

// Where writing a track's file went wrong, if it did.
enum class track_failure { none, create, read, write };

struct track_file {
  std::string path;       // the final name, as messages give it
  int slot;               // the interrupt-cleanup slot it is armed in
  std::string temporary;  // the name it is written under, in the folder
  const output_folder* folder = nullptr;  // the folder it is written in, open for the run
  std::string name;       // the final name in the folder
  output_file file = {-1};
  bool open = false;      // `file` is open
  track_failure failure = track_failure::none;
  int error = 0;          // errno of the failure, or one of the tool's own codes
  const char* reason = nullptr;  // the encoder's words for a refusal, where it refused
  int64_t bytes = 0;      // the file's length once closed
};

// Creates the temporary file beside `path`, under a name unique to the run,
// and arms the interrupt cleanup for it in `slot`. A name that is taken, by
// anything, is left alone and another one tried; where the usual name would
// be too long for the system, a short one in the same folder serves. On
// failure, `failure` says so and the file is not open.
// Every name is `folder`'s, wherever the folder is moved meanwhile; `path`
// names the file in messages.
track_file create_track_file(const output_folder& folder, const std::string& name, const std::string& path, int slot);

// A sink's target's write into the file: `file` is the track_file.
int write_to_track_file(void* file, int64_t offset, const unsigned char* bytes, size_t n);

// After the audio has been written (`rendered` says how that went, `out` the
// sink it went through, which keeps the output's failure and the length):
// gives the file the permission bits of the one it replaces and closes it,
// noting the first failure.
void close_track_file(track_file& file, loopcut::render_result rendered, const loopcut::output_sink& out);

// Renames a complete file into place, or prints why it failed (naming
// `archive` for a failed read) and removes the temporary file. Disarms its
// cleanup. True when the file is in place.
bool settle_track_file(track_file& file, const char* archive);

// Removes the temporary file of a track that is not to be put in place, once
// however often it is called.
void discard_track_file(track_file& file);
