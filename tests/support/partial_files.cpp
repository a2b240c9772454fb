/*
 * Finds temporary files by their ending in a sorted directory listing, and polls that listing
 * until enough of them have grown large enough. Each poll lists the folder afresh, so files may
 * come and go in between.
 */
#include "partial_files.h"

#include <chrono>
#include <string>
#include <thread>

#include "scratch_dir.h"

namespace fs = std::filesystem;

std::vector<fs::path> partial_files(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const std::string& name : list_dir(dir)) {
    if (name.ends_with(".part")) found.push_back(dir / fs::path(std::u8string(name.begin(), name.end())));
  }
  return found;
}

bool wait_for_partial_files(const fs::path& dir, size_t count, uintmax_t bytes) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    size_t large = 0;
    for (const fs::path& path : partial_files(dir)) {
      std::error_code ignored;
      // A file may vanish between the listing and this call; the error code keeps that from
      // throwing, and the file isn't counted.
      const uintmax_t size = fs::file_size(path, ignored);
      if (!ignored && size >= bytes) ++large;
    }
    if (large >= count) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}
