/*
 * Maps a file for the object's lifetime; one that is empty or cannot be opened leaves data null
 * and size 0.
 */
#include "mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

mapped_file::mapped_file(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    void* mapped = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) {
      data = static_cast<const unsigned char*>(mapped);
      size = static_cast<size_t>(status.st_size);
    }
  }
  // The mapping outlives the descriptor, so only the mapping is left to release.
  close(fd);
}

mapped_file::~mapped_file() {
  if (data != nullptr) munmap(const_cast<unsigned char*>(data), size);
}
