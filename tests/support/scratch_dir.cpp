/*
 * Gives each test a directory of its own and reads, writes and lists files in it. Reads and writes
 * go through the binary byte functions, on which the text versions are built, so line ends stay as
 * they are. Failure to open or write throws, which ends the test at that point.
 */
#include "scratch_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Test processes run side by side, and MinGW's std::random_device is not
// random: the process id and a counter make the name unique.
scratch_dir::scratch_dir() {
  static int counter = 0;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("loopcut-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // This returns false when the directory already exists, perhaps left by an earlier process
    // with the same id, and the loop then tries the next number. Other failures throw, so the loop
    // doesn't spin on them.
    if (fs::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
}

scratch_dir::~scratch_dir() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the process.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_files(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, text] : files) {
    // Going through u8string has the name read as UTF-8 on Windows too.
    const fs::path path = root / fs::path(std::u8string(name.begin(), name.end()));
    fs::create_directories(path.parent_path());
    write_file(path, std::vector<unsigned char>(text.begin(), text.end()));
  }
}

std::string read_text(const fs::path& path) {
  const std::vector<unsigned char> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::string> list_dir(const fs::path& path) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no set order.
  std::sort(names.begin(), names.end());
  return names;
}
