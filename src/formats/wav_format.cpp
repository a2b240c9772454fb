/*
 * Writes a track as a WAV file: a header, the PCM bytes unchanged, then the loop and tag chunks.
 * start_wav fills the header from the track's sizes alone, so the bytes given to feed_wav must add
 * up to data_bytes. finish_wav appends the chunks and frees the encoder.
 */
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/wav_header.h"

namespace {

// Both pointers are borrowed, so the sink and the track must outlive the encoder.
struct wav_encoder {
  output_sink* out;
  const track_encoding* track;
};

// The chunks after the data: the loop's smpl chunk, then the tags' INFO list.
int trailing_bytes(const track_encoding& track) {
  // Must equal what finish_wav writes, since the header and the exact file size both count it.
  return (track.loop_points ? SMPL_CHUNK_BYTES : 0) + static_cast<int>(info_chunk(track.tags).size());
}

bool holds_wav_tag(const std::string& name) { return info_field(name) != nullptr; }

int64_t wav_file_size(const track_encoding& track) {
  return WAV_HEADER_BYTES + static_cast<int64_t>(track.data_bytes) + trailing_bytes(track);
}

// The header's sizes are final before any audio is read: the file is written
// in one forward sweep.
bool start_wav(output_sink& out, const track_encoding& track, void** encoder) {
  unsigned char header[WAV_HEADER_BYTES];
  write_wav_header(header, track.data_bytes, trailing_bytes(track));
  if (!sink_write(out, header, sizeof header)) return false;
  *encoder = new wav_encoder{&out, &track};
  return true;
}

bool feed_wav(void* encoder, unsigned char* bytes, int32_t n) {
  return sink_write(*static_cast<wav_encoder*>(encoder)->out, bytes, static_cast<size_t>(n));
}

bool finish_wav(void* encoder, bool complete) {
  // Copied out first, so that each return below leaves nothing to free.
  const wav_encoder wav = *static_cast<wav_encoder*>(encoder);
  delete static_cast<wav_encoder*>(encoder);
  if (!complete) return true;
  if (wav.track->loop_points) {
    unsigned char smpl[SMPL_CHUNK_BYTES];
    // The chunk takes the loop's last frame, not the one after it: start 100 and length 50 give
    // 149.
    write_smpl_chunk(smpl, wav.track->loop_start_frame, wav.track->loop_start_frame + wav.track->loop_frames - 1);
    if (!sink_write(*wav.out, smpl, sizeof smpl)) return false;
  }
  const std::vector<unsigned char> info = info_chunk(wav.track->tags);
  return sink_write(*wav.out, info.data(), info.size());
}

}  // namespace

constexpr output_format WAV_FORMAT = complete_format({
    .name = "wav",
    .extension = ".wav",
    .summary = "WAV, the archive's samples as they are (the default)",
    .stream_rate = SAMPLE_RATE,
    .encodes = false,
    .always_tagged = false,
    .holds_tag = holds_wav_tag,
    .holds_cover = false,
    .loudness = loudness_tags::none,
    .stores_pcm_as_is = true,
    .settings = {},
    .size_bound = wav_file_size,
    .exact_size = true,
    .start = start_wav,
    .feed = feed_wav,
    .finish = finish_wav,
});
