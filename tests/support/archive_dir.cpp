/*
 * Stages music.dat in a scratch directory, by symlink or as a written prefix, and builds the
 * expected text and WAV comparison for checking a run. Track numbers are 1-based, so n must be at
 * least 1 and within the tables.
 */
#include "archive_dir.h"

#include <cstdio>
#include <vector>

#include "catalogue/track_names.h"
#include "expected_wav.h"
#include "mapped_file.h"
#include "synthetic_audio.h"

using namespace loopcut;

namespace fs = std::filesystem;

fs::path full_archive() { return LOOPCUT_TEST_ARCHIVE; }

// Throws if music.dat already exists there, so link once per directory.
void link_full_archive(const scratch_dir& dir) { fs::create_symlink(full_archive(), dir / "music.dat"); }

void link_music_archive(const scratch_dir& dir) { fs::create_symlink(LOOPCUT_TEST_MUSIC_ARCHIVE, dir / "music.dat"); }

void write_archive_prefix(const scratch_dir& dir, long long length) {
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  // The length is narrowed to int32_t, so it must not exceed 2147483647.
  fill_synthetic(bytes.data(), 0, static_cast<int32_t>(length), synthetic_content::unique_frames, nullptr, 0);
  write_file(dir / "music.dat", bytes);
}

std::string compare_output(const fs::path& wav, const fs::path& archive, int n, int repeat, int fade, int pattern) {
  const mapped_file out(wav);
  const mapped_file in(archive);
  // A failed mapping returns non-empty text, so it counts as a mismatch.
  if (out.data == nullptr || in.data == nullptr) return "cannot map " + wav.string();
  return compare_wav(out.data, out.size, in.data, in.size, REFERENCE_TRACKS[n - 1], repeat, fade, pattern);
}

std::string summary_line(int first, int last, int repeat, int fade, int pattern) {
  // Five 32-bit ints of up to 11 characters plus 42 fixed ones make 97, which fits.
  char line[128];
  std::snprintf(line, sizeof line, "track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", first, last, repeat, fade,
                pattern);
  return line;
}

std::string track_name(int n) { return track_names[n - 1]; }

std::string create_line(int n) { return "Create " + track_name(n) + " ...\n"; }

std::string title_of(int n) {
  const std::string name = track_name(n);
  return name.substr(0, name.size() - 4);
}

// The path must hold no single quote, which would end the quoting early.
std::string shell_quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
