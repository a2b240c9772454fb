// A run's temporary files (NAME.XXXXXXXX.part) in a folder, as a test sees
// them while the run goes on or once it has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// The temporary files in `dir`, sorted.
std::vector<std::filesystem::path> partial_files(const std::filesystem::path& dir);

// Waits, up to 20 seconds, until `count` temporary files in `dir` hold
// `bytes` or more each; false if they never do.
bool wait_for_partial_files(const std::filesystem::path& dir, size_t count = 1, uintmax_t bytes = 1 << 20);
