// Where each track lies in music.dat.
#pragma once

#include <cstdint>

constexpr int TRACK_COUNT = 31;

// One track's byte offsets in music.dat. Before resolve_track_table runs,
// loop_start and loop_end hold the intro and loop lengths instead; after it,
// start <= loop_start < loop_end, and the track is [start, loop_end): the intro
// [start, loop_start) followed by the loop [loop_start, loop_end).
struct track_entry {
  int32_t start;
  int32_t loop_start;
  int32_t loop_end;
};

// Indexed by the 0-based track number. Holds the stored form (lengths) until
// resolve_track_table has run, absolute offsets afterwards.
extern track_entry track_table[TRACK_COUNT];

// Turns track_table from lengths into offsets, in place. Not idempotent:
// call it exactly once, before anything reads the table.
void resolve_track_table();
