// The MD5 digest (RFC 1321) of a stream's audio, as FLAC's stream info holds
// it: of the samples as 16-bit little-endian interleaved PCM, the bytes the
// renderer hands on. Sequential by nature: its bytes come in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/loopcut_core.h"

namespace loopcut {

struct audio_md5 {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint64_t length = 0;            // bytes taken so far
  unsigned char block[64] = {};   // a block begun, of length % 64 bytes
};

// Takes the next `n` bytes.
void md5_add(audio_md5& md5, const unsigned char* bytes, size_t n);

// The digest of every byte taken; `md5` is spent.
void md5_finish(audio_md5& md5, unsigned char digest[MD5_BYTES]);

}  // namespace loopcut
