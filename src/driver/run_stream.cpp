#include "driver/run_stream.h"

#include <algorithm>

using namespace loopcut;

namespace {

// A sink's target that keeps every write as a patch.
int record_patch(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  static_cast<std::vector<byte_patch>*>(context)->push_back({offset, std::vector<unsigned char>(bytes, bytes + n)});
  return 0;
}

}  // namespace

bool loudness_patches(const track_plan& plan, const std::vector<tag>& loudness, std::vector<byte_patch>* patches,
                      const char** reason) {
  const sink_handle recorder = open_sink({record_patch, nullptr, patches, true});
  if (write_loudness(plan, loudness, *recorder)) return true;
  *reason = sink_failure_text(*recorder);
  return false;
}

const unsigned char* patched(std::span<const byte_patch> patches, int64_t offset, const unsigned char* bytes, size_t n,
                             std::vector<unsigned char>& scratch) {
  const int64_t end = offset + static_cast<int64_t>(n);
  bool copied = false;
  for (const byte_patch& patch : patches) {
    const int64_t from = std::max(offset, patch.at);
    const int64_t to = std::min(end, patch.at + static_cast<int64_t>(patch.bytes.size()));
    if (from >= to) continue;
    if (!copied) scratch.assign(bytes, bytes + n);
    copied = true;
    // Indices, not iterators: on wasm32 an iterator's difference is 32 bits wide.
    std::copy(patch.bytes.data() + static_cast<size_t>(from - patch.at),
              patch.bytes.data() + static_cast<size_t>(to - patch.at), scratch.data() + static_cast<size_t>(from - offset));
  }
  return copied ? scratch.data() : bytes;
}
