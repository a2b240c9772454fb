// Where each track lies in music.dat.
#pragma once

#include <cstdint>

#include "shared/types.h"

// The archive's name in the game's folder.
constexpr const char ARCHIVE_NAME[] = "music.dat";

// The end of the last track; a complete archive holds at least this many bytes.
constexpr int32_t ARCHIVE_BYTES = 567232908;

// Indexed by the 0-based track number. Holds the stored form (lengths) until
// resolve_track_table has run, absolute offsets afterwards.
extern track_entry track_table[TRACK_COUNT];

// Turns track_table from lengths into offsets, in place. Not idempotent:
// call it exactly once, before anything reads the table.
void resolve_track_table();
