#include "render/scale_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/fade.h"
#include "shared/bit_cast.h"
#include "shared/little_endian.h"
#include "test_gains.h"

using namespace loopcut;

namespace {

int16_t sample_at(const std::vector<unsigned char>& bytes, size_t i) { return load_i16(&bytes[2 * i]); }

// Every sample value under every test gain, in frames whose two samples and
// neighbours differ, over frame counts that leave every kind of remainder.
TEST(ScaleFrames, MatchesScaleSampleForEverySample) {
  const std::vector<double> gains = test_gains(97, 200);
  long long mismatches = 0;
  for (size_t g = 0; g < gains.size(); ++g) {
    const int32_t frame_count = 32768 + static_cast<int32_t>(g % 11);
    std::vector<unsigned char> bytes(static_cast<size_t>(frame_count) * 4);
    std::vector<double> frame_gains(static_cast<size_t>(frame_count));
    for (size_t j = 0; j < frame_gains.size(); ++j) {
      store_u16(&bytes[4 * j], static_cast<uint16_t>(2 * j + g));
      store_u16(&bytes[4 * j + 2], static_cast<uint16_t>(2 * j + 1 + g));
      // Mostly this gain; now and then another, so that blocks mix them.
      frame_gains[j] = j % 13 == 5 ? gains[(g + 1) % gains.size()] : gains[g];
    }
    const std::vector<unsigned char> original = bytes;
    scale_frames(bytes.data(), frame_count, frame_gains.data());
    for (size_t i = 0; i < 2 * static_cast<size_t>(frame_count); ++i) {
      const int16_t want = scale_sample(sample_at(original, i), frame_gains[i / 2]);
      if (sample_at(bytes, i) != want && ++mismatches <= 5) {
        ADD_FAILURE() << "sample " << sample_at(original, i) << " gain " << frame_gains[i / 2] << ": got "
                      << sample_at(bytes, i) << ", want " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ScaleFrames, ExtendedRoundingDecidesInsideABlock) {
  // 10 x 0x3FD3333333333333 rounds to exactly 3.0 in double, yet the product
  // lies below 3: the block must not take the double's truncation.
  const double gain = bit_cast<double>(0x3FD3333333333333ull);
  std::vector<unsigned char> bytes(16 * 4, 0);
  std::vector<double> gains(16, gain);
  for (size_t j = 0; j < 16; ++j) bytes[4 * j] = 10;
  scale_frames(bytes.data(), 16, gains.data());
  for (size_t j = 0; j < 16; ++j) EXPECT_EQ(sample_at(bytes, 2 * j), 2) << j;
}

}  // namespace
