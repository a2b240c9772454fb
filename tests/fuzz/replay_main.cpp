// A fuzz target without libFuzzer: runs LLVMFuzzerTestOneInput once on each
// input named (a file, or every file of a folder), so that the corpus and
// every input that once failed are tried again by the ordinary test builds,
// on every platform. An input that fails aborts, as under libFuzzer; the
// input's name was printed just before.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.h"

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& named, std::error_code& error) {
  std::vector<std::filesystem::path> inputs;
  if (!std::filesystem::is_directory(named, error)) {
    if (std::filesystem::is_regular_file(named, error)) inputs.push_back(named);
    return inputs;
  }
  for (const auto& entry : std::filesystem::directory_iterator(named, error)) {
    if (entry.is_regular_file(error)) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    const std::vector<std::filesystem::path> inputs = inputs_of(argv[i], error);
    if (error || inputs.empty()) {
      std::fprintf(stderr, "no input at %s\n", argv[i]);
      return 1;
    }
    for (const std::filesystem::path& input : inputs) {
      const auto size = std::filesystem::file_size(input, error);
      std::vector<char> bytes(error ? 0 : static_cast<size_t>(size));
      std::ifstream file(input, std::ios::binary);
      if (error || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
        return 1;
      }
      std::fprintf(stderr, "%s\n", input.string().c_str());
      std::fflush(stderr);
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
