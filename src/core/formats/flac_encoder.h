// libFLAC's encoder as loopcut sets it up, shared by the one-encoder stream
// (flac_format.cpp) and the stream in pieces (flac_pieces.cpp), so that both
// write the same bytes: the same settings, the same metadata blocks.
#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>

#include "formats/output_format.h"
#include "render/track_renderer.h"

namespace loopcut {

// The place of libFLAC's preset level among the format's settings.
constexpr int FLAC_LEVEL = 0;

// A seek point every 10 seconds, as the flac tool sets them.
constexpr uint32_t SEEK_POINT_FRAMES = 10 * SAMPLE_RATE;

// The most memory one encoder takes, of a whole stream or of a piece.
// Measured (the process's peak address space over what it had before the
// first encoder): a whole stream's, one track at a time, `--jobs=1`, 0.7 MB
// at every level, with a cover or without, which libFLAC never holds
// (write_bytes); a piece's, one at a time, its encoded bytes and the
// render's buffer aside, 0.44 MB at levels 0 to 2 and 0.77 MB at 3 to 8.
// A third more here and then some, for safety.
constexpr int64_t FLAC_ENCODER_MEMORY = int64_t{3} << 19;

// The encoder of a whole stream, its metadata blocks, the sink, and the
// buffer of samples handed to the encoder.
struct flac_encoder {
  FLAC__StreamEncoder* encoder = nullptr;
  FLAC__StreamMetadata* blocks[3] = {};  // the tags, the seek table, the padding
  FLAC__StreamMetadata* seek_table = nullptr;  // among the blocks, where the sink can seek
  output_sink* out = nullptr;
  // The cover's picture block goes into the stream here, not through
  // libFLAC, which would keep a copy of it, and another in its bit writer,
  // for the stream's life: right after libFLAC's `blocks_before_cover`th
  // block, which its `metadata_writes`th write (after "fLaC" and the stream
  // info) holds. nullptr once written.
  const cover_image* cover = nullptr;
  int32_t blocks_before_cover = 0;
  int32_t metadata_writes = 0;
  int64_t seek_table_at = -1;  // where the seek table's block went, once written
  FLAC__int32 samples[CHUNK_BYTES / 2];
  ~flac_encoder();
};

// Sets `encoder` up for the archive's audio at libFLAC's preset `level`.
bool set_flac_level(FLAC__StreamEncoder* encoder, int32_t level);

// Begins the track's stream in `out`, which stands at the start of an empty
// target: "fLaC", the stream info as libFLAC writes it first, the tags, the
// cover, the seek table's template (where `out` can seek) and the padding.
// Sets `*made` (the caller deletes it), or returns false with the failure
// noted in `out`.
bool start_flac_stream(output_sink& out, const track_encoding& track, flac_encoder** made);

// Hands `n` bytes of PCM frames to `encoder`, through `samples` (CHUNK_BYTES
// / 2 long).
bool encode_pcm(FLAC__StreamEncoder* encoder, FLAC__int32* samples, const unsigned char* bytes, int32_t n);

// The block size that libFLAC's preset for `level` uses, and how many
// frames, counted from the first, each decision of its loose mid-side
// stereo holds for (1 where the preset has none); 0 and 0 where this cannot
// be found out.
struct flac_blocking {
  uint32_t block_frames;
  uint32_t decision_frames;
};
flac_blocking preset_blocking(int32_t level);
// The same of an encoder that has started.
flac_blocking encoder_blocking(FLAC__StreamEncoder* started);

// The most bytes `frames` PCM frames take as frames of `block` samples.
int64_t flac_frames_bound(int64_t frames, int64_t block);

// Why `encoder` stopped: ENOMEM where its memory ran out, else its refusal.
int flac_failure(FLAC__StreamEncoder* encoder);

}  // namespace loopcut
