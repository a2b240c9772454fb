// Temporary directories and whole-file reads and writes for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A fresh empty directory, removed with everything in it when this goes away.
struct scratch_dir {
  std::filesystem::path path;
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::filesystem::path operator/(const std::string& name) const {
    return path / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }
};

std::vector<unsigned char> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
std::string read_text(const std::filesystem::path& path);
// Writes each text file, named by its path below `root`, making its folders.
void write_files(const std::filesystem::path& root, const std::vector<std::pair<std::string, std::string>>& files);
// The names in a directory, sorted (UTF-8).
std::vector<std::string> list_dir(const std::filesystem::path& path);
