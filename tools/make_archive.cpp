// Writes a synthetic music.dat with the built-in track layout.
//
//   make_archive [--audible | --music | --song] [--bytes N] PATH
//
// --audible  a tone per track instead of the default unique-frame pattern
// --music    the tones with a little noise: a lossless encoder keeps about as
//            much of it as of music
// --song     plucked notes over a bass, for pictures of the page
// --bytes N  the archive's length (default: the full 567232908 bytes)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/loopcut_core.h"
#include "synthetic_audio.h"

int main(int argc, char** argv) {
  synthetic_content content = synthetic_content::unique_frames;
  long long length = loopcut::ARCHIVE_BYTES;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--audible") == 0) {
      content = synthetic_content::tones;
    } else if (std::strcmp(argv[i], "--music") == 0) {
      content = synthetic_content::tones_and_noise;
    } else if (std::strcmp(argv[i], "--song") == 0) {
      content = synthetic_content::song;
    } else if (std::strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) {
      length = std::atoll(argv[++i]);
    } else if (path == nullptr && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr || length < 0) {
    std::fprintf(stderr, "usage: make_archive [--audible | --music | --song] [--bytes N] PATH\n");
    return 2;
  }
  std::vector<loopcut::track_entry> tracks;
  for (int32_t i = 0; i < loopcut::TRACK_COUNT; ++i) tracks.push_back(loopcut::catalogue_track(i));
  if (!write_synthetic_archive(path, length, content, tracks.data(), loopcut::TRACK_COUNT)) {
    std::fprintf(stderr, "make_archive: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  return 0;
}
