// A FLAC frame as libFLAC writes it at a fixed block size, given another
// frame number: what lets frames that encoders wrote apart join into one
// stream, the bytes one encoder would have written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loopcut {

// The most bytes a frame header takes: sync and codes (4), the frame number
// in its UTF-8-like coding (at most 6), a block size and a sample rate given
// apart (at most 2 each), the CRC-8 (1).
constexpr int FLAC_FRAME_HEADER_MOST = 4 + 6 + 2 + 2 + 1;

// Appends `frame` (`n` bytes: its header, its subframes, its CRC-16), a
// frame of a fixed-blocksize stream, to `out` with its frame number made
// `number` (below 2^31): the number coded anew, which may change the header's
// length, and both CRCs made to fit. False, appending nothing, where `frame`
// is no such frame.
bool append_renumbered_frame(std::vector<unsigned char>& out, const unsigned char* frame, size_t n, uint32_t number);

}  // namespace loopcut
