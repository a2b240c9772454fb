#include <opus.h>
#include <opusenc.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/format_table.h"
#include "formats/lossy_output.h"
#include "formats/tag_list.h"
#include "shared/little_endian.h"

namespace {

constexpr int CHANNELS = 2;
constexpr int32_t OPUS_RATE = 48000;     // every Opus stream's rate: libopusenc resamples to it
constexpr int32_t PACKET_SAMPLES = 960;  // 20 ms at 48 kHz, libopusenc's frame size
constexpr int32_t PACKET_MOST = 1276;    // an Opus frame of at most 1275 bytes and its table-of-contents byte
// Room behind the comments for a tag editor, as opusenc leaves.
constexpr int COMMENT_PADDING = 512;

// Its one setting: the bitrate, as opusenc --bitrate takes it.
constexpr int OPUS_BITRATE = 0;
constexpr format_setting OPUS_SETTINGS[] = {
    {"bitrate", "bitrate", "KBPS", "Opus bitrate, 6 to 510, default 160 (VBR, as opusenc --bitrate)", 6, 510, 160},
};

int64_t at_opus_rate(int64_t frames) { return at_stream_rate(OPUS_RATE, frames); }

struct opus_encoder {
  output_sink* out = nullptr;
  OggOpusEnc* encoder = nullptr;
  opus_int16 samples[CHUNK_BYTES / 2];
  ~opus_encoder() {
    if (encoder != nullptr) ope_encoder_destroy(encoder);
  }
};

int write_bytes(void* user_data, const unsigned char* bytes, opus_int32 count) {
  return sink_write(*static_cast<opus_encoder*>(user_data)->out, bytes, static_cast<size_t>(count)) ? 0 : 1;
}

// libopusenc's failure as the sink's: a write's own, memory, or libopusenc's
// refusal.
bool encoder_failed(output_sink& out, int error, const char* refusal) {
  return error == OPE_ALLOC_FAIL ? sink_fail(out, ENOMEM) : sink_refuse(out, refusal);
}

// The run closes the file.
int leave_open(void*) { return 0; }

// The loop in samples of the 48 kHz stream that a player decodes: its start
// and its end each rounded to the nearest sample, the length their difference.
std::vector<tag> opus_tags(const track_encoding& track) {
  const int64_t start = at_opus_rate(track.loop_start_frame);
  const int64_t end = at_opus_rate(static_cast<int64_t>(track.loop_start_frame) + track.loop_frames);
  return vorbis_comments(track, start, end - start);
}

// libopusenc writes the headers with the first pages, works out the
// pre-skip from the encoder's and the resampler's delay, and ends the stream
// at the granule position that trims it to the track's length.
// The bytes of the comments in the comment header, beside the vendor string
// and the padding.
int64_t comment_bytes(const std::vector<tag>& tags) {
  int64_t bytes = 0;
  for (const tag& t : tags) bytes += 4 + static_cast<int64_t>(t.name.size() + 1 + t.value.size());
  return bytes;
}

// An encoder for `track` that writes to `opus.out`, its comment header
// padded with `padding` bytes (libopusenc rounds it up to fill the header's
// last lacing value), set up as opusenc sets it up: unconstrained VBR
// (libopus by itself constrains it), the highest complexity, 16-bit input.
bool create_encoder(opus_encoder& opus, const track_encoding& track, int padding) {
  output_sink& out = *opus.out;
  OggOpusComments* comments = ope_comments_create();
  if (comments == nullptr) return sink_fail(out, ENOMEM);
  int error = OPE_OK;
  for (const tag& t : opus_tags(track)) {
    if (error == OPE_OK) error = ope_comments_add(comments, t.name.c_str(), t.value.c_str());
  }
  const bool tagged = error == OPE_OK;
  const OpusEncCallbacks callbacks = {write_bytes, leave_open};
  if (tagged) {
    opus.encoder = ope_encoder_create_callbacks(&callbacks, &opus, comments, SAMPLE_RATE, CHANNELS, 0, &error);
  }
  ope_comments_destroy(comments);  // the encoder keeps a copy
  if (!tagged) return encoder_failed(out, error, "libopusenc refused a comment");
  if (opus.encoder == nullptr || error != OPE_OK) return encoder_failed(out, error, "the Opus encoder could not start");
  OggOpusEnc* e = opus.encoder;
  if (ope_encoder_ctl(e, OPUS_SET_BITRATE(track.settings[OPUS_BITRATE] * 1000)) != OPE_OK ||
      ope_encoder_ctl(e, OPUS_SET_VBR(1)) != OPE_OK || ope_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(0)) != OPE_OK ||
      ope_encoder_ctl(e, OPUS_SET_COMPLEXITY(10)) != OPE_OK || ope_encoder_ctl(e, OPUS_SET_LSB_DEPTH(16)) != OPE_OK ||
      ope_encoder_ctl(e, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS)) != OPE_OK ||
      ope_encoder_ctl(e, OPE_SET_SERIALNO(ogg_serial(track))) != OPE_OK ||
      ope_encoder_ctl(e, OPE_SET_COMMENT_PADDING(padding)) != OPE_OK) {
    return sink_refuse(out, "the Opus encoder refused its settings");
  }
  return true;
}

bool start_opus(output_sink& out, const track_encoding& track, void** encoder) {
  auto opus = std::make_unique<opus_encoder>();
  opus->out = &out;
  if (!create_encoder(*opus, track, COMMENT_PADDING)) return false;
  *encoder = opus.release();
  return true;
}

// The pages in front of the audio, as libopusenc writes them for `track`
// with `padding`, into `pages`.
bool header_pages(const track_encoding& track, int padding, std::vector<unsigned char>* pages, output_sink& out) {
  output_sink memory = memory_sink(*pages);
  const auto opus = std::make_unique<opus_encoder>();
  opus->out = &memory;
  const bool made = create_encoder(*opus, track, padding) && ope_encoder_flush_header(opus->encoder) == OPE_OK &&
                    sink_flush(memory);
  return made || sink_fail(out, memory.error != 0 ? memory.error : ENOMEM, memory.reason);
}

// The comment header again, as long as before: the padding takes up what
// the values are shorter than their stand-ins, so every page keeps its size
// and place, and only those that hold changed bytes are written again.
bool write_opus_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  const int64_t shorter = comment_bytes(opus_tags(written)) - comment_bytes(opus_tags(final));
  if (shorter < 0) return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  std::vector<unsigned char> before;
  std::vector<unsigned char> after;
  if (!header_pages(written, COMMENT_PADDING, &before, out) ||
      !header_pages(final, COMMENT_PADDING + static_cast<int>(shorter), &after, out)) {
    return false;
  }
  return sink_rewrite(out, 0, before, after);
}

bool feed_opus(void* encoder, unsigned char* bytes, int32_t n) {
  auto* opus = static_cast<opus_encoder*>(encoder);
  const int32_t sample_count = n / 2;
  for (int32_t i = 0; i < sample_count; ++i) opus->samples[i] = load_i16(bytes + 2 * i);
  const int error = ope_encoder_write(opus->encoder, opus->samples, n / BYTES_PER_FRAME);
  return error == OPE_OK || encoder_failed(*opus->out, error, "the Opus encoder stopped");
}

// Draining encodes what the encoder holds back and writes the last page.
bool finish_opus(void* encoder, bool complete) {
  const std::unique_ptr<opus_encoder> opus(static_cast<opus_encoder*>(encoder));
  if (!complete) return true;
  const int error = ope_encoder_drain(opus->encoder);
  return error == OPE_OK || encoder_failed(*opus->out, error, "the Opus encoder could not finish");
}

// Every 20 ms of the 48 kHz stream, the pre-skip (the encoder's look-ahead
// and the resampler's delay, each less than a packet) and the padding of the
// last packet included, is one packet of at most PACKET_MOST bytes; the
// identification header is 19 bytes, the comment header its comments, the
// vendor string (at most 256 bytes here) and the padding; Ogg's pages go
// round it all.
int64_t opus_size_bound(const track_encoding& track) {
  const int64_t samples = at_opus_rate(track.data_bytes / BYTES_PER_FRAME);
  const int64_t packets = samples / PACKET_SAMPLES + 6;
  const int64_t comments = 8 + 4 + 256 + 4 + COMMENT_PADDING + comment_bytes(opus_tags(track));
  const int64_t packet_bytes = 19 + comments + packets * PACKET_MOST;
  return packet_bytes + ogg_framing_bound(packet_bytes, packets + 2);
}

}  // namespace

constexpr output_format OPUS_FORMAT = complete_format({
    .name = "opus",
    .extension = ".opus",
    .summary = "Opus, lossy, 48 kHz, with titles and loop tags (libopusenc)",
    .stream_rate = OPUS_RATE,
    .encodes = true,
    .always_tagged = true,
    .holds_tag = nullptr,
    .holds_cover = true,
    .loudness = loudness_tags::r128,
    .settings = OPUS_SETTINGS,
    .one_setting = false,
    .size_bound = opus_size_bound,
    .exact_size = false,
    .start = start_opus,
    .feed = feed_opus,
    .finish = finish_opus,
    .write_loudness = write_opus_loudness,
});
