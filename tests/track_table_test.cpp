/*
 * Holds the resolved track table against a separate reference, against literal numbers for chosen
 * rows, and against ordering rules for each row. Offsets are in bytes, 176400 to a second, and a
 * row runs from start through loop_start to loop_end.
 */
#include "catalogue/track_table.h"

#include <gtest/gtest.h>

#include "reference_tracks.h"
#include "resolved_table.h"

using namespace loopcut;

namespace {

TEST(TrackTable, ResolvesToTheReferenceOffsets) {
  const track_entry* table = resolved_table();
  for (int i = 0; i < TRACK_COUNT; ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1));
    EXPECT_EQ(table[i].start, REFERENCE_TRACKS[i].start);
    EXPECT_EQ(table[i].loop_start, REFERENCE_TRACKS[i].loop_start);
    EXPECT_EQ(table[i].loop_end, REFERENCE_TRACKS[i].loop_end);
  }
  // Literals for rows 0 and 30, so a mistake shared by the table and its reference still fails.
  EXPECT_EQ(table[0].start, 0);
  EXPECT_EQ(table[0].loop_start, 5013096);
  EXPECT_EQ(table[0].loop_end, 23472352);
  EXPECT_EQ(table[30].start, 557970664);
  EXPECT_EQ(table[30].loop_start, 559294892);
  EXPECT_EQ(table[30].loop_end, 567232908);
}

TEST(TrackTable, NotableRows) {
  const track_entry* table = resolved_table();
  // Track 2 has no intro; track 3 starts where track 2 ends.
  EXPECT_EQ(table[1].loop_start, table[1].start);
  EXPECT_EQ(table[1].start, 25026708);
  EXPECT_EQ(table[2].start, table[1].loop_end);
  // Track 9: the shortest loop and the longest intro; track 7 the longest loop.
  EXPECT_EQ(table[8].loop_end - table[8].loop_start, 4207612);
  EXPECT_EQ(table[8].loop_start - table[8].start, 13676300);
  EXPECT_EQ(table[6].loop_end - table[6].loop_start, 28737212);
  // No other row may pass the extremes pinned above. Track 9's 4207612 bytes last about 23.9
  // seconds.
  for (int i = 0; i < TRACK_COUNT; ++i) {
    EXPECT_LE(table[i].loop_end - table[i].loop_start, 28737212);
    EXPECT_GE(table[i].loop_end - table[i].loop_start, 4207612);
    EXPECT_LE(table[i].loop_start - table[i].start, 13676300);
    // Only track 9's loop is shorter than the longest fade, 30 seconds.
    EXPECT_EQ(table[i].loop_end - table[i].loop_start < 30 * 176400, i == 8) << "track " << i + 1;
  }
}

TEST(TrackTable, InvariantsHoldForEveryRow) {
  const track_entry* table = resolved_table();
  for (int i = 0; i < TRACK_COUNT; ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1));
    const track_entry& t = table[i];
    // A frame is 4 bytes, so any other remainder would put an offset inside a frame.
    EXPECT_EQ(t.start % 4, 0);
    EXPECT_EQ(t.loop_start % 4, 0);
    EXPECT_EQ(t.loop_end % 4, 0);
    EXPECT_LE(t.start, t.loop_start);
    // An intro may be empty but a loop may not, hence the strict comparison.
    EXPECT_LT(t.loop_start, t.loop_end);
    EXPECT_GE(t.start, 0);
    EXPECT_LE(t.loop_end, 567232908);
    // The last row has no successor to compare with.
    if (i + 1 < TRACK_COUNT) {
      EXPECT_LE(t.loop_end, table[i + 1].start);
    }
  }
}

}  // namespace
