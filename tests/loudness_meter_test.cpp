// What a meter holds: the run counts meter_bytes for each track's meter
// beside its encoders, so a meter that took more, at its start or as its
// track goes on, would let a run past its memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/loudness_meter.h"
#include "render/track_renderer.h"
#include "shared/little_endian.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>

using namespace loopcut;

namespace {

// The bytes the heap has given out, mapped blocks included.
int64_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

TEST(LoudnessMeter, HoldsNoMoreThanItsShareHoweverLongItsTrack) {
  std::vector<unsigned char> chunk(CHUNK_BYTES);
  uint32_t state = 1;
  for (size_t i = 0; i + 1 < chunk.size(); i += 2) {
    state = state * 1103515245u + 12345u;
    store_i16(&chunk[i], static_cast<int16_t>((state >> 16) % 20000 - 10000));
  }
  const int64_t before = heap_in_use();
  loudness_meter meter = start_meter();
  ASSERT_NE(meter.state, nullptr);
  const int64_t started = heap_in_use() - before;
  EXPECT_GT(started, 0);
  EXPECT_LE(started, meter_bytes(0));
  // Five minutes, checked as they go: what it keeps grows with its blocks,
  // so the share per block holds for any length.
  constexpr int SECONDS = 5 * 60;
  for (int second = 1; second <= SECONDS; ++second) {
    ASSERT_EQ(measure_frames(&meter, chunk.data(), CHUNK_BYTES), 0);
    if (second % 60 == 0) {
      // What it takes as it goes, apart from its start's share.
      ASSERT_LE(heap_in_use() - before - started, meter_bytes(int64_t{second} * SAMPLE_RATE) - meter_bytes(0))
          << second << " s";
    }
  }
  // And what it holds does grow, as counted: more than its start's.
  EXPECT_GT(heap_in_use() - before, started + SECONDS * 10 * 16);
  free_meter(meter);
}

}  // namespace
#endif
