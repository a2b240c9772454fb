// The loudness tags' values, worked out here by hand from their definitions:
// ReplayGain 2.0's gains to -18 LUFS in dB with two decimals and its sample
// peaks with six, Opus's R128 gains to -23 LUFS in 1/256 dB (Q7.8), each
// gain held within +-99.99 dB; and the stand-ins that hold their room.
#include "formats/loudness_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace loopcut;

namespace {

std::vector<std::string> values(loudness_tags style, const track_loudness* loudness) {
  std::vector<std::string> out;
  for (const tag& t : loudness_tag_list(style, loudness)) out.push_back(t.value);
  return out;
}

struct loudness_case {
  const char* what;
  track_loudness loudness;
  std::vector<std::string> replaygain;  // track gain, track peak, album gain, album peak
  std::vector<std::string> r128;        // track gain, album gain
};

TEST(LoudnessTags, GainsAndPeaksAsTheirTagsHoldThem) {
  const loudness_case cases[] = {
      // -18 - -20.25 = +2.25 dB; -23 - -20.25 = -2.75 dB, 704/256. The album
      // -19.5: +1.5 dB, and -3.5 dB, 896/256.
      {"quieter than -18 LUFS, louder than -23", {-20.25, 0.5, -19.5, 0.75},
       {"2.25 dB", "0.500000", "1.50 dB", "0.750000"}, {"-704", "-896"}},
      // -23 - -13.1 = -9.9 dB: -2534.4/256, to the nearest -2534; +4.9 dB.
      // -23 - -30.2 = +7.2 dB: 1843.2/256, 1843; -12.2 dB, hence "-12.20".
      {"loud track, quiet album", {-13.1, 0.999999, -30.2, 0.0000004},
       {"-4.90 dB", "0.999999", "12.20 dB", "0.000000"}, {"-2534", "1843"}},
      // Past +-99.99 dB either way, held there: 99.99 * 256 = 25597.44.
      {"beyond the range", {150.0, 1.5, -200.0, 0.25}, {"-99.99 dB", "1.000000", "99.99 dB", "0.250000"},
       {"-25597", "25597"}},
      // Silence measures minus infinity: the most gain there is. An album at
      // -20 LUFS: +2 dB, and -3 dB, 768/256.
      {"silence", {-HUGE_VAL, 0.0, -20.0, 0.5}, {"99.99 dB", "0.000000", "2.00 dB", "0.500000"}, {"25597", "-768"}},
  };
  for (const loudness_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(values(loudness_tags::replaygain, &c.loudness), c.replaygain);
    EXPECT_EQ(values(loudness_tags::r128, &c.loudness), c.r128);
  }
  std::vector<std::string> names;
  for (const tag& t : loudness_tag_list(loudness_tags::replaygain, &cases[0].loudness)) names.push_back(t.name);
  for (const tag& t : loudness_tag_list(loudness_tags::r128, &cases[0].loudness)) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                                             "REPLAYGAIN_ALBUM_PEAK", "R128_TRACK_GAIN", "R128_ALBUM_GAIN"}));
  EXPECT_TRUE(loudness_tag_list(loudness_tags::none, &cases[0].loudness).empty());
}

// A file is written with the stand-ins, and the measured values later take
// their place, the padding beside them the rest: each stand-in is exactly
// as wide as the widest value its tag can hold ("-99.99 dB", "0.123456",
// "-25597"), none narrower, or that value would not fit.
TEST(LoudnessTags, EachStandInIsAsWideAsTheWidestValue) {
  const std::vector<size_t> widest_replaygain = {9, 8, 9, 8};
  const std::vector<size_t> widest_r128 = {6, 6};
  const auto widths = [](loudness_tags style, const track_loudness* loudness) {
    std::vector<size_t> out;
    for (const tag& t : loudness_tag_list(style, loudness)) out.push_back(t.value.size());
    return out;
  };
  EXPECT_EQ(widths(loudness_tags::replaygain, nullptr), widest_replaygain);
  EXPECT_EQ(widths(loudness_tags::r128, nullptr), widest_r128);
  // No value is wider: the loudest and the quietest there are, and peaks
  // from nothing to past full scale.
  for (const double lufs : {200.0, 81.99, 0.0, -23.0, -118.0, -HUGE_VAL}) {
    for (const double peak : {0.0, 0.123456789, 1.0, 3.0}) {
      const track_loudness loudness = {lufs, peak, lufs, peak};
      const std::vector<size_t> replaygain = widths(loudness_tags::replaygain, &loudness);
      const std::vector<size_t> r128 = widths(loudness_tags::r128, &loudness);
      for (size_t i = 0; i < replaygain.size(); ++i) EXPECT_LE(replaygain[i], widest_replaygain[i]) << lufs;
      for (size_t i = 0; i < r128.size(); ++i) EXPECT_LE(r128[i], widest_r128[i]) << lufs;
    }
  }
}

}  // namespace
