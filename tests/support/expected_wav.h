// The WAV file loopcut should write, worked out frame by frame from the
// archive bytes, the track layout written out in reference_tracks.h and the
// envelope of reference_fade.h, independently of the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reference_tracks.h"

struct render_case {
  int track;  // 1-based, into REFERENCE_TRACKS
  int repeat;
  int fade;
  int pattern;
};

// For test names and failure messages.
void PrintTo(const render_case& c, std::ostream* out);

// The data size the header must declare.
int64_t expected_data_size(const reference_track& track, int repeat, int fade);

// The 44 header bytes for a data size, written out field by field.
std::vector<unsigned char> expected_header(uint32_t data_size);

// Compares a whole WAV file with what `track` and the options should give
// from `archive`. Returns an empty string when they match, else a description
// of the first difference.
std::string compare_wav(const unsigned char* wav, size_t wav_size, const unsigned char* archive, size_t archive_size,
                        const reference_track& track, int repeat, int fade, int pattern);
