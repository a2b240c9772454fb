#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/wav_header.h"
#include "formats/write_all.h"
#include "render/track_renderer.h"

namespace {

struct wav_encoder {
  FILE* out;
  const track_encoding* track;
};

// The chunks after the data: the loop's smpl chunk, then the tags' INFO list.
int trailing_bytes(const track_encoding& track) {
  return (track.loop_points ? SMPL_CHUNK_BYTES : 0) + static_cast<int>(info_chunk(track.tags).size());
}

bool takes_wav_tag(const std::string& name) { return info_field(name) != nullptr; }

int64_t wav_file_size(const track_encoding& track) {
  return WAV_HEADER_BYTES + static_cast<int64_t>(track.data_bytes) + trailing_bytes(track);
}

// The header's sizes are final before any audio is read: the file is written
// in one forward sweep.
int start_wav(FILE* out, const track_encoding& track, void** encoder) {
  // Every write is a whole chunk already: stdio's buffer would only copy it.
  // Unbuffered, the descriptor's position is the stream's, where the run's
  // in-kernel copies land (feeds_bytes_unchanged).
  if (std::setvbuf(out, nullptr, _IONBF, 0) != 0) return errno_or_eio();
  unsigned char header[WAV_HEADER_BYTES];
  write_wav_header(header, track.data_bytes, trailing_bytes(track));
  const int error = write_all(out, header, sizeof header);
  if (error != 0) return error;
  *encoder = new wav_encoder{out, &track};
  return 0;
}

int feed_wav(void* encoder, unsigned char* bytes, int32_t n) {
  return write_all(static_cast<wav_encoder*>(encoder)->out, bytes, static_cast<size_t>(n));
}

int finish_wav(void* encoder, bool complete) {
  const wav_encoder wav = *static_cast<wav_encoder*>(encoder);
  delete static_cast<wav_encoder*>(encoder);
  if (!complete) return 0;
  if (wav.track->loop_points) {
    unsigned char smpl[SMPL_CHUNK_BYTES];
    write_smpl_chunk(smpl, wav.track->loop_start_frame, wav.track->loop_start_frame + wav.track->loop_frames - 1);
    const int error = write_all(wav.out, smpl, sizeof smpl);
    if (error != 0) return error;
  }
  const std::vector<unsigned char> info = info_chunk(wav.track->tags);
  return info.empty() ? 0 : write_all(wav.out, info.data(), info.size());
}

}  // namespace

constexpr output_format WAV_FORMAT = complete_format({
    .name = "wav",
    .extension = ".wav",
    .summary = "WAV, the archive's samples as they are (the default)",
    .worth_workers = false,
    .takes_tags = false,
    .takes_tag = takes_wav_tag,
    .takes_cover = false,
    .loudness = loudness_tags::none,
    .feeds_bytes_unchanged = true,
    .settings = {},
    .size_bound = wav_file_size,
    .exact_size = true,
    .start = start_wav,
    .feed = feed_wav,
    .finish = finish_wav,
});
