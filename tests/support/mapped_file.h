// A whole file mapped read-only, for comparing files of hundreds of MB.
#pragma once

#include <cstddef>
#include <filesystem>

struct mapped_file {
  const unsigned char* data = nullptr;  // nullptr when the file could not be mapped
  size_t size = 0;
  explicit mapped_file(const std::filesystem::path& path);
  ~mapped_file();
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
};
