#include <lame/lame.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/format_table.h"
#include "formats/id3v2_tag.h"
#include "formats/lossy_output.h"
#include "formats/tag_list.h"
#include "shared/little_endian.h"

namespace {

constexpr int32_t CHUNK_FRAMES = CHUNK_BYTES / BYTES_PER_FRAME;
// LAME's advice for its output buffer: 1.25 times the samples and 7200 bytes.
constexpr int32_t MP3_BUFFER_BYTES = CHUNK_FRAMES * 5 / 4 + 7200;
constexpr int32_t FRAME_SAMPLES = 1152;  // an MPEG-1 Layer III frame
constexpr int32_t ENCODER_DELAY = 576;   // LAME's, before the first sample
// Room in the ID3v2 tag for a tag editor to grow into.
constexpr int32_t TAG_PADDING = 1024;

// The bitrates of MPEG-1 Layer III, the only layer and version a 44.1 kHz
// file can have (LAME given another would round it, or resample), from 64
// kbit/s on: a smaller frame cannot hold the info frame, without which a
// player cannot drop the encoder's delay and padding.
constexpr int32_t CBR_BITRATES[] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

struct mp3_encoder {
  FILE* out = nullptr;
  lame_t lame = nullptr;
  long info_frame_at = 0;  // where LAME's first frame, which the info frame replaces, begins
  short samples[CHUNK_BYTES / 2];
  unsigned char mp3[MP3_BUFFER_BYTES];
  ~mp3_encoder() {
    if (lame != nullptr) lame_close(lame);
  }
};

std::vector<unsigned char> mp3_tag(const track_encoding& track) {
  return id3v2_tag(file_tags(track, track.loop_start_frame, track.loop_frames), track.cover, TAG_PADDING);
}

// As lame -V sets it up for a quality, or lame -b for a bitrate: 44.1 kHz
// stereo in and out, joint stereo where LAME sees fit, and its info frame
// (the frame count, the encoder delay and padding that let a player drop
// them, a seek table) written first. The ID3v2 tag is this file's own.
bool set_up(lame_t lame, const track_encoding& track) {
  const int32_t bitrate = track.settings[SETTING_BITRATE];
  bool ok = lame_set_in_samplerate(lame, SAMPLE_RATE) == 0 && lame_set_out_samplerate(lame, SAMPLE_RATE) == 0 &&
            lame_set_num_channels(lame, 2) == 0 && lame_set_bWriteVbrTag(lame, 1) == 0;
  if (bitrate != NO_SETTING) {
    ok = ok && lame_set_VBR(lame, vbr_off) == 0 && lame_set_brate(lame, bitrate) == 0;
  } else {
    ok = ok && lame_set_VBR(lame, vbr_default) == 0 &&
         lame_set_VBR_quality(lame, static_cast<float>(track.settings[SETTING_QUALITY])) == 0;
  }
  lame_set_write_id3tag_automatic(lame, 0);
  return ok && lame_init_params(lame) >= 0;
}

int write_mp3(mp3_encoder& mp3, int bytes) {
  if (bytes < 0) return bytes == -2 ? ENOMEM : EINVAL;
  return write_all(mp3.out, mp3.mp3, static_cast<size_t>(bytes));
}

int start_mp3(FILE* out, const track_encoding& track, void** encoder) {
  auto mp3 = std::make_unique<mp3_encoder>();
  mp3->out = out;
  mp3->lame = lame_init();
  if (mp3->lame == nullptr) return ENOMEM;
  if (!set_up(mp3->lame, track)) return EINVAL;
  if (std::setvbuf(out, nullptr, _IOFBF, 1 << 16) != 0) return errno_or_eio();
  const std::vector<unsigned char> tag = mp3_tag(track);
  const int error = write_all(out, tag.data(), tag.size());
  if (error != 0) return error;
  mp3->info_frame_at = static_cast<long>(tag.size());
  *encoder = mp3.release();
  return 0;
}

int feed_mp3(void* encoder, unsigned char* bytes, int32_t n) {
  auto* mp3 = static_cast<mp3_encoder*>(encoder);
  const int32_t sample_count = n / 2;
  for (int32_t i = 0; i < sample_count; ++i) mp3->samples[i] = load_i16(bytes + 2 * i);
  return write_mp3(
      *mp3, lame_encode_buffer_interleaved(mp3->lame, mp3->samples, n / BYTES_PER_FRAME, mp3->mp3, MP3_BUFFER_BYTES));
}

// The last frames, then the info frame over the empty one that LAME wrote
// first, once it knows the frame count and the padding.
int finish_mp3(void* encoder, bool complete) {
  const std::unique_ptr<mp3_encoder> mp3(static_cast<mp3_encoder*>(encoder));
  if (!complete) return 0;
  int error = write_mp3(*mp3, lame_encode_flush(mp3->lame, mp3->mp3, MP3_BUFFER_BYTES));
  if (error != 0) return error;
  const size_t info_bytes = lame_get_lametag_frame(mp3->lame, mp3->mp3, sizeof mp3->mp3);
  if (info_bytes == 0 || info_bytes > sizeof mp3->mp3) return EINVAL;
  errno = 0;
  if (std::fflush(mp3->out) != 0 || std::fseek(mp3->out, mp3->info_frame_at, SEEK_SET) != 0) return errno_or_eio();
  error = write_all(mp3->out, mp3->mp3, info_bytes);
  if (error != 0) return error;
  errno = 0;
  return std::fflush(mp3->out) == 0 && std::fseek(mp3->out, 0, SEEK_END) == 0 ? 0 : errno_or_eio();
}

// Every frame of a 44.1 kHz MPEG-1 file at B kbit/s takes 144000 B / 44100
// bytes, rounded down, and one byte of padding at most; a VBR frame at most
// a 320 kbit/s one's. The frames hold the encoder's delay, the track, and
// LAME's padding to a whole frame, at least 577 samples (its transform's
// overlap) and less than two frames in all; the info frame comes before
// them, the tag, known exactly, before that.
int64_t mp3_size_bound(const track_encoding& track) {
  const int32_t bitrate = track.settings[SETTING_BITRATE] != NO_SETTING ? track.settings[SETTING_BITRATE] : 320;
  const int64_t frame_bytes = 144000 * static_cast<int64_t>(bitrate) / SAMPLE_RATE + 1;
  const int64_t samples = static_cast<int64_t>(track.data_bytes / BYTES_PER_FRAME) + ENCODER_DELAY;
  const int64_t frames = (samples + FRAME_SAMPLES - 1) / FRAME_SAMPLES + 2 + 1;
  return static_cast<int64_t>(mp3_tag(track).size()) + frames * frame_bytes;
}

}  // namespace

constexpr output_format MP3_FORMAT = complete_format({
    .name = "mp3",
    .extension = ".mp3",
    .summary = "MP3, lossy, gapless, with ID3v2.4 titles and loop tags (LAME)",
    .worth_workers = true,
    .takes_tags = true,
    .takes_tag = nullptr,
    .takes_cover = true,
    .loudness = loudness_tags::replaygain,
    .settings = {{}, {true, 0, 9, 2}, {true, 64, 320, NO_SETTING, CBR_BITRATES}},
    .one_setting = true,
    .size_bound = mp3_size_bound,
    .exact_size = false,
    .start = start_mp3,
    .feed = feed_mp3,
    .finish = finish_mp3,
});
