// Where each track lies in music.dat.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/loopcut_core.h"

namespace loopcut {

// One track as the table stores it: its start offset, its intro's length
// and its loop's length, all in bytes.
struct stored_track {
  int32_t start;
  int32_t intro_bytes;
  int32_t loop_bytes;
};

// Offsets from the stored form: the intro follows the start, the loop the
// intro.
constexpr std::array<track_entry, TRACK_COUNT> resolve_track_table(const stored_track (&stored)[TRACK_COUNT]) {
  std::array<track_entry, TRACK_COUNT> table = {};
  for (int i = 0; i < TRACK_COUNT; ++i) {
    const int32_t loop_start = stored[i].start + stored[i].intro_bytes;
    table[static_cast<std::size_t>(i)] = {stored[i].start, loop_start, loop_start + stored[i].loop_bytes};
  }
  return table;
}

// The stored form, one row per track in archive order.
constexpr stored_track STORED_TRACK_TABLE[TRACK_COUNT] = {
    {0, 5013096, 18459256},
    {25026708, 0, 14898816},
    {39925524, 1475588, 15288100},
    {59035016, 2462008, 15952836},
    {79116536, 2461976, 15952764},
    {99290160, 1821064, 15875952},
    {119349136, 5131584, 28737212},
    {156345016, 1384888, 20771272},
    {179368220, 13676300, 4207612},
    {199615172, 2338492, 13783792},
    {217521936, 1763604, 14273452},
    {234276768, 3725396, 15597448},
    {256351584, 2537704, 16522108},
    {277096952, 2333012, 14482756},
    {296708696, 1148284, 16019016},
    {314969184, 1716208, 14014748},
    {332897752, 1987924, 15523028},
    {353234536, 1355244, 15120020},
    {371920108, 1607420, 17198932},
    {393801988, 1090860, 15487476},
    {411668204, 3365340, 19353608},
    {437153396, 1910288, 13968836},
    {455084412, 2449736, 9408144},
    {468415132, 2255392, 9408008},
    {480961180, 771148, 10081012},
    {492778140, 1417116, 9525828},
    {505390104, 750524, 9878420},
    {517039128, 2628632, 8944128},
    {529529880, 1724968, 12700804},
    {544578792, 1823720, 11289496},
    {557970664, 1324228, 7938016},
};

// Indexed by the 0-based track number: absolute offsets, start <= loop_start
// < loop_end. A constant, resolved when the program is compiled, so that any
// number of runs in one process, on any threads, read the same table.
inline constexpr std::array<track_entry, TRACK_COUNT> track_table = resolve_track_table(STORED_TRACK_TABLE);

// A complete archive holds every track: ARCHIVE_BYTES, its last one's end.
static_assert(track_table[TRACK_COUNT - 1].loop_end == ARCHIVE_BYTES);

}  // namespace loopcut
