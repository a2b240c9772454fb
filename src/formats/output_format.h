// An output format: one row of plain data and functions that says everything
// the run, the command line and the listing need to know of it. A format is
// one source file that defines its row, plus that row in the table
// (format_table.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

// The encoder settings a command line can give, each named like the option
// of the format's reference encoder.
enum setting_id { SETTING_LEVEL, SETTING_QUALITY, SETTING_BITRATE, SETTING_COUNT };

// A value that no setting takes: "not given", for a setting without a default.
constexpr int32_t NO_SETTING = INT32_MIN;

// How a format takes one setting: whether it does, the values it accepts
// (min to max, and of those only `values` where that list is not empty), and
// the one it uses when none is given (NO_SETTING for none).
struct setting_range {
  bool applies;
  int32_t min;
  int32_t max;
  int32_t fallback;
  std::span<const int32_t> values = {};
};

// One tag of a file: a Vorbis-comment name in capitals (TITLE, TRACKNUMBER,
// ...) and a UTF-8 value; each format writes them its own way.
struct tag {
  std::string name;
  std::string value;
};

// A front cover: a PNG or JPEG file's bytes as they are, and what a FLAC
// picture block says of it.
struct cover_image {
  std::vector<unsigned char> data;
  const char* mime_type;  // "image/png" or "image/jpeg"
  uint32_t width;
  uint32_t height;
  uint32_t depth;         // bits per pixel
  uint32_t colors;        // entries of a PNG's palette, 0 for none
};

// What an encoder is told about the one track it writes.
struct track_encoding {
  int32_t data_bytes;        // the track's audio, whole PCM frames
  int32_t loop_start_frame;  // the loop's first pass: its first frame,
  int32_t loop_frames;       // and its length, both in frames of the audio
  bool loop_points;          // mark the loop in the file
  std::vector<tag> tags;     // in the order they are to be written
  int32_t settings[SETTING_COUNT];  // the run's value of each setting the format takes
  const cover_image* cover = nullptr;  // the front cover, if the run has one
};

// Which tags a format takes for the loudness that a run measures before it
// encodes: ReplayGain 2.0's REPLAYGAIN_* (reference -18 LUFS), or Opus's
// R128_* gains (RFC 7845: Q7.8 dB relative to -23 LUFS). They come to the
// encoder among the other tags.
enum class loudness_tags { none, replaygain, r128 };

// A format's encoder, writing one file. `start` begins the file in `out`,
// which stands at the start of a new, seekable file, and sets `*encoder`;
// `feed` takes the next `n` bytes of PCM frames (it may change them), in
// order, as an audio_sink does; `finish` completes the file when `complete`
// (every frame was fed) and frees the encoder either way. Each returns 0 or
// the errno of its failure.
struct output_format {
  const char* name;       // as typed after --format=
  const char* extension;  // of its files, with the dot
  const char* summary;    // for the usage text
  bool worth_workers;     // encoding, unlike copying, is work for the processor: tracks go to workers
  bool takes_tags;        // writes the title, track number and the encoder, whatever the command line
  bool (*takes_tag)(const std::string& name);  // whether it can hold a tag of this name; nullptr: any
  bool takes_cover;       // writes track_encoding's cover
  loudness_tags loudness;
  // `feed` writes its bytes unchanged and at once at the stream's position,
  // so that the run may put unfaded audio there itself (an in-kernel copy)
  // in place of feeding it. Any other format is fed every byte.
  bool feeds_bytes_unchanged = false;
  setting_range settings[SETTING_COUNT];
  // The settings are alternatives (as an MP3 encoder's VBR quality and CBR
  // bitrate): a command line may give one of them, not more.
  bool one_setting = false;
  // The most a file of the track can take, on any input; the room check
  // trusts it and the listing prints it as "at most".
  int64_t (*size_bound)(const track_encoding& track);
  // Whether size_bound is the file's exact size.
  bool exact_size;
  int (*start)(FILE* out, const track_encoding& track, void** encoder);
  int (*feed)(void* encoder, unsigned char* bytes, int32_t n);
  int (*finish)(void* encoder, bool complete);
};

// For a row's definition: the row itself, or, if any function is missing, a
// compile-time error (calling a function that is not constexpr in a constant
// expression), so that no format runs with a piece left out.
void output_format_is_missing_a_function();
consteval output_format complete_format(output_format format) {
  if (format.size_bound == nullptr || format.start == nullptr || format.feed == nullptr || format.finish == nullptr ||
      format.name == nullptr || format.extension == nullptr) {
    output_format_is_missing_a_function();
  }
  return format;
}
