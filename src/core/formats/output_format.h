// An output format: one row of plain data and functions that says everything
// the core needs to know of it (a front end learns its facts from
// describe_format). A format is one source file that defines its row, plus
// that row in the table (format_table.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/output_sink.h"
#include "formats/stream_pieces.h"

namespace loopcut {

// A front cover (cover_image): a PNG or JPEG file's bytes as they are, and
// what a FLAC picture block says of it.
struct cover_image {
  std::vector<unsigned char> data;
  const char* mime_type;  // "image/png" or "image/jpeg"
  uint32_t width;
  uint32_t height;
  uint32_t depth;         // bits per pixel
  uint32_t colors;        // entries of a PNG's palette, 0 for none
};

// Which tags a format takes for the loudness that a run measures before it
// encodes: ReplayGain 2.0's REPLAYGAIN_* (reference -18 LUFS), or Opus's
// R128_* gains (RFC 7845: Q7.8 dB relative to -23 LUFS). They come to the
// encoder among the other tags.
enum class loudness_tags { none, replaygain, r128 };

// A format's encoder, writing one file through `out`, which stands at the
// start of a new file. `start` begins the file and sets `*encoder`; `feed`
// takes the next `n` bytes of PCM frames (it may change them), in order, as
// an audio_sink does; `finish` completes the file when `complete` (every
// frame was fed) and frees the encoder either way. Each returns true, or
// false with the failure noted in the sink (its errno, or the encoder's
// refusal in words); after a failed `start` there is no encoder to finish.
struct output_format {
  const char* name;       // as typed after --format=
  const char* extension;  // of its files, with the dot
  const char* summary;    // for the usage text
  int32_t stream_rate;    // its streams' sample rate: SAMPLE_RATE, or Opus's 48000
  // Its tracks are encoded, which is work for the processor, unlike WAV's
  // copies: they go to worker threads, several at once.
  bool encodes;
  // Writes the title, track number and encoder whatever the command line
  // gives; a format that does not writes them only beside tags of the line's.
  bool always_tagged;
  bool (*holds_tag)(const std::string& name);  // whether it can hold a tag of this name; nullptr: any
  // Whether its encoder takes this UTF-8 value in a tag; nullptr: any.
  bool (*holds_value)(const std::string& value) = nullptr;
  bool holds_cover;       // writes track_encoding's cover
  loudness_tags loudness;
  bool marks_loop = true;  // can mark the loop (--loop-points)
  // `feed` writes its bytes unchanged, at once, at the sink's position, so
  // that the run may have the sink's target take unfaded audio from the
  // archive by itself (an in-kernel copy) in place of feeding it. Any other
  // format is fed every byte.
  bool stores_pcm_as_is = false;
  // A stream of it (a target that cannot seek) holds its file's very bytes,
  // so that the loudness can go in on the way out where the file gets it in
  // place. FLAC's has no seek table, and its padding block is last there.
  bool stream_is_file = true;
  std::span<const format_setting> settings = {};
  // The settings are alternatives (as an MP3 encoder's VBR quality and CBR
  // bitrate): a command line may give one of them, not more.
  bool one_setting = false;
  // The most a file of the track can take, on any input; the room check
  // trusts it and the listing prints it as "at most".
  int64_t (*size_bound)(const track_encoding& track);
  // Whether size_bound is the file's exact size.
  bool exact_size;
  // Where size_bound lies far above what files take (a lossy format's bound
  // holds for any input, white noise at the costliest setting included), what
  // a file of the track typically takes: the room check counts on it and the
  // listing prints it as "about". nullptr where the bound is tight, reached
  // by real input (WAV's exact size, FLAC's at most 3.6 % over WAV's).
  int64_t (*size_estimate)(const track_encoding& track) = nullptr;
  bool (*start)(output_sink& out, const track_encoding& track, void** encoder);
  bool (*feed)(void* encoder, unsigned char* bytes, int32_t n);
  bool (*finish)(void* encoder, bool complete);
  // Where the run measures the loudness while it encodes: gives the finished
  // file behind `out`, written from `written`, whose loudness tags held
  // stand-ins as long as any value, the loudness tags of `final` (the same
  // but for those, which may also be fewer), in place: the file keeps its
  // length, and only those tags and the padding beside them change. Needed
  // where the format has loudness tags.
  bool (*write_loudness)(output_sink& out, const track_encoding& written, const track_encoding& final) = nullptr;
  // The most memory (address space) one encoder of the track takes while it
  // writes the file, the library's own included, as measured: the run starts
  // no more encoders than the memory it has can hold, since a library that
  // does not check its allocations (libvorbis, libopusenc) cannot be let to
  // run out. nullptr for a format whose writing needs next to nothing.
  int64_t (*memory_bound)(const track_encoding& track) = nullptr;
  // Where a track's stream can be encoded in pieces on several encoders at
  // once and joined into the bytes one encoder writes: how (stream_pieces.h).
  const stream_pieces* pieces = nullptr;
  // Where the format holds its samples as they are in a stream that never
  // ends (render_endless_track): begins such a stream in `out`, its header
  // saying no length where it has one. nullptr for a format that cannot.
  bool (*start_endless)(output_sink& out) = nullptr;
};

// For a row's definition: the row itself, or, if any function is missing, a
// compile-time error (calling a function that is not constexpr in a constant
// expression), so that no format runs with a piece left out.
void output_format_is_missing_a_function();
consteval output_format complete_format(output_format format) {
  if (format.size_bound == nullptr || format.start == nullptr || format.feed == nullptr || format.finish == nullptr ||
      format.name == nullptr || format.extension == nullptr || format.settings.size() > MAX_FORMAT_SETTINGS ||
      (format.loudness != loudness_tags::none && format.write_loudness == nullptr)) {
    output_format_is_missing_a_function();
  }
  return format;
}

}  // namespace loopcut
