#include "driver/run_archive.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "driver/terminal.h"

using namespace loopcut;

namespace {

// Refuses an archive that ends before the furthest byte the planned tracks
// read, before any file is created.
bool archive_long_enough(input_file archive, const char* path, const run_plan& plan) {
  int32_t needed = 0;
  for (const track_plan& track : plan.tracks) {
    needed = std::max(needed, catalogue_track(track.index).loop_end);
  }
  const int64_t length = input_file_length(archive);
  if (length < 0) {
    print_failure("cannot read %s: %s\n", path, error_text(errno_or_eio()));
    return false;
  }
  if (length < needed) {
    print_failure("%s is too short: %lld bytes, %lld needed\n", path, static_cast<long long>(length),
                  static_cast<long long>(needed));
    return false;
  }
  return true;
}

// Refuses a run whose file would take the archive's own name: the archive
// would be gone once the file is in place.
bool outputs_apart_from_archive(input_file archive, const run_plan& plan) {
  std::vector<std::string> paths = plan.paths;
  if (!plan.playlist.path.empty()) paths.push_back(plan.playlist.path);
  for (const std::string& path : paths) {
    if (is_same_file(archive, path.c_str())) {
      print_failure("cannot create %s: it is the archive\n", path.c_str());
      return false;
    }
  }
  return true;
}

// Refuses a stream into the archive itself (`1<>music.dat`, `>>music.dat`):
// it would overwrite, or grow, what the run reads.
bool stdout_apart_from_archive(input_file archive) {
  if (!is_standard_output(archive)) return true;
  print_failure("cannot write standard output: it is the archive\n");
  return false;
}

}  // namespace

bool open_archive(const char* path, input_file* archive) {
  const int error = open_input_file(path, archive);
  if (error == 0) return true;
  if (error == ENOENT || error == ENOTDIR) {
    print_failure("%s not found.\n", path);
  } else {
    print_failure("cannot read %s: %s\n", path, error_text(error));
  }
  return false;
}

bool archive_fits_plan(input_file archive, const command_line& line, const run_plan& plan) {
  return archive_long_enough(archive, line.archive.c_str(), plan) &&
         (line.to_stdout ? stdout_apart_from_archive(archive) : outputs_apart_from_archive(archive, plan));
}
