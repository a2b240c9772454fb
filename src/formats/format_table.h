// The output formats this build can write: one row each. Every place that
// names, sizes, lists, parses or describes a format reads this table.
#pragma once

#include <span>
#include <vector>

#include "formats/output_format.h"

// The rows, WAV first (the default).
extern const output_format WAV_FORMAT;
extern const output_format RAW_FORMAT;
#if LOOPCUT_HAS_FLAC
extern const output_format FLAC_FORMAT;
#endif
#if LOOPCUT_HAS_VORBIS
extern const output_format OGG_FORMAT;
#endif
#if LOOPCUT_HAS_OPUS
extern const output_format OPUS_FORMAT;
#endif
#if LOOPCUT_HAS_MP3
extern const output_format MP3_FORMAT;
#endif

// Every format of this build, in the order the usage text lists them.
std::span<const output_format* const> output_formats();

// The options of every setting of this build's formats, each once, in the
// order of the formats and of their settings ("flac-level", "quality",
// "bitrate").
std::vector<const char*> setting_options();

// The format called `name`, in any case ("flac", "FLAC"), or nullptr.
const output_format* find_format(const char* name);

// Where `name`, in any case, is a format that this build was made without (its library
// was missing), its own name ("FLAC"), so that it can be told apart from a
// misspelt one; otherwise nullptr.
const char* format_left_out(const char* name);
