#include "formats/loudness_tags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace loopcut {

namespace {

constexpr double REPLAYGAIN_REFERENCE_LUFS = -18.0;
constexpr double R128_REFERENCE_LUFS = -23.0;
// Two digits before the point keep a gain's text within the nine characters of "-99.99 dB".
constexpr double MOST_GAIN_DB = 99.99;

double gain_to(double reference, double lufs) {
  // Silence, at minus infinity, gets the largest boost, +99.99 dB.
  if (!std::isfinite(lufs)) return MOST_GAIN_DB;
  return std::clamp(reference - lufs, -MOST_GAIN_DB, MOST_GAIN_DB);
}

std::string decibels(double reference, const track_loudness* loudness, double lufs) {
  if (loudness == nullptr) return "-99.99 dB";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", gain_to(reference, lufs));
  return text;
}

std::string peak(const track_loudness* loudness, double value) {
  if (loudness == nullptr) return "0.000000";
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", std::clamp(value, 0.0, 1.0));
  return text;
}

// Q7.8: 1/256 dB in a signed 16-bit number.
std::string q78(const track_loudness* loudness, double lufs) {
  if (loudness == nullptr) return "-32768";
  // -14 LUFS gives -9 dB, so -2304.
  const long value = std::lround(gain_to(R128_REFERENCE_LUFS, lufs) * 256.0);
  return std::to_string(std::clamp(value, -32768L, 32767L));
}

}  // namespace

std::vector<tag> loudness_tag_list(loudness_tags style, const track_loudness* loudness) {
  const track_loudness* l = loudness;
  switch (style) {
    case loudness_tags::replaygain:
      // The arguments are evaluated before the helper tests for null, hence the 0, which it then
      // ignores.
      return {{"REPLAYGAIN_TRACK_GAIN", decibels(REPLAYGAIN_REFERENCE_LUFS, l, l ? l->track_lufs : 0)},
              {"REPLAYGAIN_TRACK_PEAK", peak(l, l ? l->track_peak : 0)},
              {"REPLAYGAIN_ALBUM_GAIN", decibels(REPLAYGAIN_REFERENCE_LUFS, l, l ? l->album_lufs : 0)},
              {"REPLAYGAIN_ALBUM_PEAK", peak(l, l ? l->album_peak : 0)}};
    case loudness_tags::r128:
      return {{"R128_TRACK_GAIN", q78(l, l ? l->track_lufs : 0)}, {"R128_ALBUM_GAIN", q78(l, l ? l->album_lufs : 0)}};
    case loudness_tags::none:
      break;
  }
  return {};
}

}  // namespace loopcut
