#include <lame/lame.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/format_table.h"
#include "formats/id3v2_tag.h"
#include "formats/lossy_output.h"
#include "formats/tag_list.h"
#include "shared/little_endian.h"

namespace loopcut {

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

// VBR at a quality, as lame -V, or CBR at a bitrate, as lame -b: one or the
// other.
constexpr int MP3_QUALITY = 0;
constexpr int MP3_BITRATE = 1;
constexpr format_setting MP3_SETTINGS[] = {
    {.option = "quality",
     .label = "quality",
     .value_name = "Q",
     .help = "MP3 VBR quality, 0 (best) to 9, default 2 (as lame -V)",
     .min = 0,
     .max = 9,
     .fallback = 2},
    {.option = "bitrate",
     .label = "bitrate",
     .value_name = "KBPS",
     .help = "MP3 CBR bitrate, 64 to 320 (MPEG-1 rates), instead of --quality",
     .min = 64,
     .max = 320,
     .fallback = NO_SETTING,
     .values = CBR_BITRATES},
};

struct mp3_encoder {
  output_sink* out = nullptr;
  // Where the file cannot go back (a pipe), the whole file is made here
  // first, its info frame in place, and then handed on.
  output_sink* stream = nullptr;
  std::vector<unsigned char> held;
  output_sink memory;
  lame_t lame = nullptr;
  int64_t info_frame_at = 0;  // where LAME's first frame, which the info frame replaces, begins
  short samples[CHUNK_BYTES / 2];
  unsigned char mp3[MP3_BUFFER_BYTES];
  ~mp3_encoder() {
    if (lame != nullptr) lame_close(lame);
  }
};

// The loudness frames come after the cover, so that their values, written
// last, leave the cover where it is.
id3v2_parts mp3_tag(const track_encoding& track, int32_t padding = TAG_PADDING) {
  return id3v2_tag_parts(file_tags(track, track.loop_start_frame, track.loop_frames), track.cover, track.loudness,
                         padding);
}

// The tag at the start of the file again, as long as before: what the
// values are shorter than their stand-ins goes to the padding. The cover
// between the two stretches stays as it is.
bool write_mp3_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  const id3v2_parts before = mp3_tag(written);
  const int64_t shorter = id3v2_tag_bytes(before) - id3v2_tag_bytes(mp3_tag(final, 0));
  if (shorter < 0) return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  const id3v2_parts after = mp3_tag(final, static_cast<int32_t>(shorter));
  const auto tail_at = static_cast<int64_t>(before.head.size() + before.picture.size());
  return sink_rewrite(out, 0, before.head, after.head) && sink_rewrite(out, tail_at, before.tail, after.tail);
}

void say_nothing(const char*, va_list) {}

// As lame -V sets it up for a quality, or lame -b for a bitrate: 44.1 kHz
// stereo in and out, joint stereo where LAME sees fit, and its info frame
// (the frame count, the encoder delay and padding that let a player drop
// them, a seek table) written first. The ID3v2 tag is this file's own.
bool set_up(lame_t lame, const track_encoding& track) {
  const int32_t bitrate = track.settings[MP3_BITRATE];
  bool ok = lame_set_in_samplerate(lame, SAMPLE_RATE) == 0 && lame_set_out_samplerate(lame, SAMPLE_RATE) == 0 &&
            lame_set_num_channels(lame, 2) == 0 && lame_set_bWriteVbrTag(lame, 1) == 0;
  if (bitrate != NO_SETTING) {
    ok = ok && lame_set_VBR(lame, vbr_off) == 0 && lame_set_brate(lame, bitrate) == 0;
  } else {
    ok = ok && lame_set_VBR(lame, vbr_default) == 0 &&
         lame_set_VBR_quality(lame, static_cast<float>(track.settings[MP3_QUALITY])) == 0;
  }
  lame_set_write_id3tag_automatic(lame, 0);
  // LAME's own words go to standard error, where the tool prints nothing:
  // its failures come back as results, and the run reports them.
  lame_set_errorf(lame, say_nothing);
  lame_set_debugf(lame, say_nothing);
  lame_set_msgf(lame, say_nothing);
  return ok && lame_init_params(lame) >= 0;
}

// LAME's output, `bytes` of it, or its failure (-2 when its memory ran out).
// The sink that is told of a failure: the file's, also where the bytes are
// held in memory first.
output_sink& told(mp3_encoder& mp3) { return mp3.stream != nullptr ? *mp3.stream : *mp3.out; }

bool write_mp3(mp3_encoder& mp3, int bytes) {
  if (bytes < 0) return bytes == -2 ? sink_fail(told(mp3), ENOMEM) : sink_refuse(told(mp3), "the MP3 encoder stopped");
  return sink_write(*mp3.out, mp3.mp3, static_cast<size_t>(bytes)) || sink_fail(told(mp3), mp3.out->error);
}

bool start_mp3(output_sink& out, const track_encoding& track, void** encoder) {
  auto mp3 = std::make_unique<mp3_encoder>();
  mp3->out = &out;
  if (!out.target.seekable) {
    mp3->stream = &out;
    mp3->memory = memory_sink(mp3->held);
    mp3->out = &mp3->memory;
  }
  mp3->lame = lame_init();
  if (mp3->lame == nullptr) return sink_fail(out, ENOMEM);
  if (!set_up(mp3->lame, track)) return sink_refuse(out, "the MP3 encoder refused its settings");
  const id3v2_parts tag = mp3_tag(track);
  if (!sink_write(*mp3->out, tag.head.data(), tag.head.size()) ||
      !sink_write(*mp3->out, tag.picture.data(), tag.picture.size()) ||
      !sink_write(*mp3->out, tag.tail.data(), tag.tail.size())) {
    return sink_fail(out, mp3->out->error);
  }
  mp3->info_frame_at = id3v2_tag_bytes(tag);
  *encoder = mp3.release();
  return true;
}

bool feed_mp3(void* encoder, unsigned char* bytes, int32_t n) {
  auto* mp3 = static_cast<mp3_encoder*>(encoder);
  const int32_t sample_count = n / 2;
  for (int32_t i = 0; i < sample_count; ++i) mp3->samples[i] = load_i16(bytes + 2 * i);
  return write_mp3(
      *mp3, lame_encode_buffer_interleaved(mp3->lame, mp3->samples, n / BYTES_PER_FRAME, mp3->mp3, MP3_BUFFER_BYTES));
}

// The last frames, then the info frame over the empty one that LAME wrote
// first, once it knows the frame count and the padding.
bool finish_mp3(void* encoder, bool complete) {
  const std::unique_ptr<mp3_encoder> mp3(static_cast<mp3_encoder*>(encoder));
  if (!complete) return true;
  output_sink& out = *mp3->out;
  if (!write_mp3(*mp3, lame_encode_flush(mp3->lame, mp3->mp3, MP3_BUFFER_BYTES))) return false;
  const size_t info_bytes = lame_get_lametag_frame(mp3->lame, mp3->mp3, sizeof mp3->mp3);
  if (info_bytes == 0 || info_bytes > sizeof mp3->mp3) {
    return sink_refuse(told(*mp3), "the MP3 encoder gave no info frame");
  }
  if (!sink_seek(out, mp3->info_frame_at) || !sink_write(out, mp3->mp3, info_bytes) || !sink_flush(out)) {
    return sink_fail(told(*mp3), out.error, out.reason);
  }
  return mp3->stream == nullptr || sink_write(*mp3->stream, mp3->held.data(), mp3->held.size());
}

// Every frame of a 44.1 kHz MPEG-1 file at B kbit/s takes 144000 B / 44100
// bytes, rounded down, and one byte of padding at most; a VBR frame at most
// a 320 kbit/s one's. The frames hold the encoder's delay, the track, and
// LAME's padding to a whole frame, at least 577 samples (its transform's
// overlap) and less than two frames in all; the info frame comes before
// them, the tag, known exactly, before that.
int64_t mp3_size_bound(const track_encoding& track) {
  const int32_t bitrate = track.settings[MP3_BITRATE] != NO_SETTING ? track.settings[MP3_BITRATE] : 320;
  const int64_t frame_bytes = 144000 * static_cast<int64_t>(bitrate) / SAMPLE_RATE + 1;
  const int64_t samples = static_cast<int64_t>(track.data_bytes / BYTES_PER_FRAME) + ENCODER_DELAY;
  const int64_t frames = (samples + FRAME_SAMPLES - 1) / FRAME_SAMPLES + 2 + 1;
  return id3v2_tag_bytes(mp3_tag(track)) + frames * frame_bytes;
}

// Measured (the process's peak address space over what it had before the
// first encoder, one track at a time, `--jobs=1`): 1.3 MB at every quality
// and bitrate, with a cover or without, which is written from where it lies
// (id3v2_parts). Half as much again here, for safety.
int64_t mp3_memory_bound(const track_encoding&) { return int64_t{2} << 20; }

// What VBR files typically take a second at each quality, 0 to 9: the
// geometric mean of a default run's files on white noise and on tones with
// noise (make_archive --music), which lie within 1.5 times of it either way
// (see the README's table). A CBR file's size is its bound, to two frames.
constexpr int32_t MP3_VBR_BYTES_PER_SECOND[] = {
    31328, 25929, 22295, 20740, 17774, 14946, 13606, 12192, 11943, 9562,
};

int64_t mp3_size_estimate(const track_encoding& track) {
  if (track.settings[MP3_BITRATE] != NO_SETTING) return mp3_size_bound(track);
  const int32_t quality = std::clamp(track.settings[MP3_QUALITY], 0, 9);
  return typical_size(track, MP3_VBR_BYTES_PER_SECOND[quality], id3v2_tag_bytes(mp3_tag(track)));
}

}  // namespace

constexpr output_format MP3_FORMAT = complete_format({
    .name = "mp3",
    .extension = ".mp3",
    .summary = "MP3, lossy, gapless, with ID3v2.4 titles and loop tags (LAME)",
    .stream_rate = SAMPLE_RATE,
    .encodes = true,
    .always_tagged = true,
    .holds_tag = nullptr,
    .holds_cover = true,
    .loudness = loudness_tags::replaygain,
    .settings = MP3_SETTINGS,
    .one_setting = true,
    .size_bound = mp3_size_bound,
    .exact_size = false,
    .size_estimate = mp3_size_estimate,
    .start = start_mp3,
    .feed = feed_mp3,
    .finish = finish_mp3,
    .write_loudness = write_mp3_loudness,
    .memory_bound = mp3_memory_bound,
});

}  // namespace loopcut
