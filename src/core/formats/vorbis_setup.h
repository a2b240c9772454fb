// The most bits an audio packet of a Vorbis stream can take, read from the
// stream's own setup header. A Vorbis I decoder reads an audio packet part by
// part (the mode, each channel's floor, each submap's residue), every part
// with codebooks that the setup header defines, and no codeword is longer
// than its codebook's longest; so the header fixes how many bits a packet of
// each mode can hold at most, whatever the audio. The encoder writes nothing
// that the decoder does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loopcut {

struct vorbis_mode_bound {
  int32_t block_size;  // samples per channel in each block of the mode
  int64_t bits;        // the most bits one audio packet of the mode takes
};

// Reads the setup header `packet` (the stream's third header packet, `bytes`
// long) of a stream of `channels` channels whose short and long blocks hold
// `short_block` and `long_block` samples: one bound per mode, in the
// header's order, or none when the header cannot be read.
std::vector<vorbis_mode_bound> vorbis_mode_bounds(const unsigned char* packet, size_t bytes, int channels,
                                                  int32_t short_block, int32_t long_block);

}  // namespace loopcut
