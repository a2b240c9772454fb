// The canonical RIFF/WAVE header of every output file, and the optional
// "smpl" chunk after the data that marks the loop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/output_format.h"

namespace loopcut {

constexpr int WAV_HEADER_BYTES = 44;
constexpr int SMPL_CHUNK_BYTES = 68;

// Fills buffer[0..43] with a header declaring data_size bytes of 16-bit stereo
// PCM at 44100 frames per second, followed in the file by `trailing_bytes` of
// further chunks, which the RIFF size counts. Touches nothing beyond those 44
// bytes and checks nothing against the audio that follows.
void write_wav_header(unsigned char* buffer, int32_t data_size, int32_t trailing_bytes = 0);

// Fills buffer[0..43] with the header of a stream that has no end: the
// sizes unknown, 0xFFFFFFFF, as readers of a pipe take them.
void write_wav_stream_header(unsigned char* buffer);

// Fills buffer[0..67] with a "smpl" chunk holding one forward loop, played
// endlessly, over the frames from `loop_start_frame` to `loop_end_frame`
// inclusive; unity note 60 (middle C), sample period 22675 ns (1e9 / 44100,
// truncated).
void write_smpl_chunk(unsigned char* buffer, int32_t loop_start_frame, int32_t loop_end_frame);

// The RIFF INFO field that holds the tag `name` (TITLE as "INAM", ALBUM as
// "IPRD", ...), or nullptr where there is none.
const char* info_field(const std::string& name);

// A "LIST" chunk of type "INFO" with a field for each tag that has one, in
// their order: the tag's UTF-8 text, NUL-terminated and padded to an even
// length. Empty when no tag has a field.
std::vector<unsigned char> info_chunk(std::span<const tag> tags);

}  // namespace loopcut
