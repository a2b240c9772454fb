// The output formats of this build, as the tests name them, with what the
// tests ask of each: its extension, ffprobe's name for its codec, whether it
// is lossy and whether it takes the loudness's tags.
#pragma once

#include <vector>

struct built_format {
  const char* name;
  const char* extension;
  const char* codec;  // "" for raw PCM, which ffprobe cannot tell
  bool lossy;
  bool loudness;
};

inline std::vector<built_format> built_formats() {
  std::vector<built_format> formats = {{"wav", ".wav", "pcm_s16le", false, true}};
#if LOOPCUT_HAS_FLAC
  formats.push_back({"flac", ".flac", "flac", false, true});
#endif
#if LOOPCUT_HAS_VORBIS
  formats.push_back({"ogg", ".ogg", "vorbis", true, true});
#endif
#if LOOPCUT_HAS_OPUS
  formats.push_back({"opus", ".opus", "opus", true, true});
#endif
#if LOOPCUT_HAS_MP3
  formats.push_back({"mp3", ".mp3", "mp3", true, true});
#endif
  formats.push_back({"raw", ".raw", "", false, false});
  return formats;
}

// Those of built_formats for which `wanted` holds.
template <typename condition>
std::vector<built_format> built_formats_where(condition wanted) {
  std::vector<built_format> chosen;
  for (const built_format& format : built_formats()) {
    if (wanted(format)) chosen.push_back(format);
  }
  return chosen;
}
