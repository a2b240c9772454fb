// Synthetic stand-ins for music.dat, for the tests, the demo and the
// benchmark. The default content makes mistakes visible: frame i of the
// archive holds a 32-bit pattern that is a bijection of i, so every frame
// differs from its neighbours and from every other frame, and full-scale
// samples occur throughout. The tones play a tone per track (intro and loop
// at different pitches) with silent gaps; tones with noise add a little
// noise, so that a lossless encoder finds about as much to keep as in music.
// The song plays, over a soft bass, a phrase of sixteen plucked notes that
// fade as they sound, another in the loop: a waveform that looks like music.
#pragma once

#include <cstdint>

#include "shared/types.h"

enum class synthetic_content { unique_frames, tones, tones_and_noise, song };

// Frame number i's pattern: the first channel's sample in the low 16 bits,
// the second channel's in the high 16 bits.
uint32_t synthetic_frame_bits(uint32_t frame_number);

// Fills `buffer` with `bytes` bytes (a multiple of 4) of the archive from byte
// offset `first_byte` (a multiple of 4). `tracks` is the resolved table; it is
// read only for the tones.
void fill_synthetic(unsigned char* buffer, int64_t first_byte, int32_t bytes, synthetic_content content,
                    const loopcut::track_entry* tracks, int track_count);

// Writes an archive of `length` bytes to `path`. False, with errno set, when
// a create, write or close fails.
bool write_synthetic_archive(const char* path, int64_t length, synthetic_content content, const loopcut::track_entry* tracks,
                             int track_count);
