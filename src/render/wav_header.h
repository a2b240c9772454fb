// The 44-byte canonical RIFF/WAVE header of every output file.
#pragma once

#include <cstdint>

constexpr int WAV_HEADER_BYTES = 44;

// Fills buffer[0..43] with a header declaring data_size bytes of 16-bit stereo
// PCM at 44100 frames per second. Touches nothing beyond those 44 bytes and
// checks nothing against the audio that follows.
void write_wav_header(unsigned char* buffer, int32_t data_size);
