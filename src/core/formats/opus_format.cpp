#include <opus.h>
#include <opusenc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/lossy_output.h"
#include "formats/tag_list.h"
#include "shared/little_endian.h"

namespace loopcut {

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
    {.option = "bitrate",
     .label = "bitrate",
     .value_name = "KBPS",
     .help = "Opus bitrate, 6 to 510, default 160 (VBR, as opusenc --bitrate)",
     .min = 6,
     .max = 510,
     .fallback = 160},
};

int64_t at_opus_rate(int64_t frames) { return at_stream_rate(OPUS_RATE, frames); }

// The loop in samples of the 48 kHz stream that a player decodes: its start
// and its end each rounded to the nearest sample, the length their difference.
struct stream_loop {
  int64_t start;
  int64_t length;
};

stream_loop loop_at_opus_rate(const track_encoding& track) {
  const int64_t start = at_opus_rate(track.loop_start_frame);
  const int64_t end = at_opus_rate(static_cast<int64_t>(track.loop_start_frame) + track.loop_frames);
  return {start, end - start};
}

// The comments that libopusenc is given where the track has no cover: those
// of comment_list.
std::vector<tag> opus_tag_list(const track_encoding& track) {
  const stream_loop loop = loop_at_opus_rate(track);
  std::vector<tag> tags = file_tags(track, loop.start, loop.length);
  tags.insert(tags.end(), track.loudness.begin(), track.loudness.end());
  return tags;
}

long_packet opus_comment_list(const track_encoding& track) {
  const stream_loop loop = loop_at_opus_rate(track);
  return comment_list(track, loop.start, loop.length);
}

// The OpusTags packet for `track`, as libopusenc makes it from the same
// comments: "OpusTags", libopusenc's vendor string, the comments, then zero
// bytes for a tag editor, at least `padding` of them, as many more as fill
// the last lacing value (libopusenc's rounding).
long_packet opus_tags_packet(const std::string& vendor, const track_encoding& track, int padding) {
  long_packet packet;
  unsigned char length[4];
  store_u32(length, static_cast<uint32_t>(vendor.size()));
  append_packet_bytes(packet, reinterpret_cast<const unsigned char*>("OpusTags"), 8);
  append_packet_bytes(packet, length, sizeof length);
  append_packet_bytes(packet, reinterpret_cast<const unsigned char*>(vendor.data()), vendor.size());
  append_packet(packet, opus_comment_list(track));
  const int64_t unpadded = packet_length(packet);
  const int64_t padded = padding > 0 ? (unpadded + padding + 255) / 255 * 255 - 1 : unpadded;
  const std::vector<unsigned char> zeros(static_cast<size_t>(padded - unpadded), 0);
  append_packet_bytes(packet, zeros.data(), zeros.size());
  return packet;
}

struct opus_encoder {
  output_sink* out = nullptr;
  OggOpusEnc* encoder = nullptr;
  // With a cover, OpusTags is written here: libopusenc, which would keep a
  // copy of it for the stream's life, is given no comments, its own
  // OpusTags's pages are left out, and its pages after them are numbered on
  // from ours.
  const track_encoding* covered = nullptr;
  int64_t pages_seen = 0;  // of libopusenc's
  bool tags_written = false;
  std::string vendor;      // libopusenc's, from its own OpusTags
  uint32_t sequence_shift = 0;
  std::vector<unsigned char> page;
  opus_int16 samples[CHUNK_BYTES / 2];
  ~opus_encoder() {
    if (encoder != nullptr) ope_encoder_destroy(encoder);
  }
};

// The length of the Ogg page that `bytes` begins with, or 0 where they hold
// no whole page.
size_t ogg_page_length(const unsigned char* bytes, size_t n) {
  if (n < 27 || std::memcmp(bytes, "OggS", 4) != 0 || n < 27 + size_t{bytes[26]}) return 0;
  size_t length = 27 + size_t{bytes[26]};
  for (int i = 0; i < bytes[26]; ++i) length += bytes[27 + i];
  return length <= n ? length : 0;
}

// libopusenc's vendor string, from the first page of its OpusTags; "" where
// the page holds none.
std::string vendor_of(const unsigned char* page, size_t n) {
  const size_t body = 27 + size_t{page[26]};
  if (n < body + 12 || std::memcmp(page + body, "OpusTags", 8) != 0) return "";
  const size_t length = load_u32(page + body + 8);
  if (length == 0 || length > n - body - 12) return "";
  return std::string(page + body + 12, page + body + 12 + length);
}

// One page of libopusenc's, in a stream with a cover: OpusHead as it is;
// its OpusTags's pages left out, and ours, with the cover, written once it
// ends; every later page numbered on from ours, its checksum made again.
bool take_page(opus_encoder& opus, const unsigned char* bytes, size_t n) {
  output_sink& out = *opus.out;
  if (ogg_page_length(bytes, n) != n) return sink_refuse(out, "libopusenc wrote no Ogg page");
  const int64_t index = opus.pages_seen++;
  if (index == 0) return sink_write(out, bytes, n);
  if (!opus.tags_written) {
    if (index == 1) opus.vendor = vendor_of(bytes, n);
    const int lacings = bytes[26];
    if (lacings > 0 && bytes[27 + lacings - 1] == 255) return true;  // its OpusTags goes on
    if (opus.vendor.empty()) return sink_refuse(out, "libopusenc wrote no vendor string");
    const long_packet tags[] = {opus_tags_packet(opus.vendor, *opus.covered, COMMENT_PADDING)};
    const int64_t ours = write_header_pages(out, ogg_serial(*opus.covered), 1, tags);
    if (ours < 0) return false;
    opus.sequence_shift = static_cast<uint32_t>(ours - index);
    opus.tags_written = true;
    return true;
  }
  if (opus.sequence_shift == 0) return sink_write(out, bytes, n);
  opus.page.assign(bytes, bytes + n);
  store_u32(&opus.page[18], load_u32(bytes + 18) + opus.sequence_shift);
  set_page_checksum(opus.page.data(), n);
  return sink_write(out, opus.page.data(), n);
}

int write_bytes(void* user_data, const unsigned char* bytes, opus_int32 count) {
  opus_encoder& opus = *static_cast<opus_encoder*>(user_data);
  const auto n = static_cast<size_t>(count);
  if (opus.covered != nullptr) return take_page(opus, bytes, n) ? 0 : 1;
  return sink_write(*opus.out, bytes, n) ? 0 : 1;
}

// libopusenc's failure as the sink's: a write's own, memory, or libopusenc's
// refusal.
bool encoder_failed(output_sink& out, int error, const char* refusal) {
  return error == OPE_ALLOC_FAIL ? sink_fail(out, ENOMEM) : sink_refuse(out, refusal);
}

// The run closes the file.
int leave_open(void*) { return 0; }

// libopusenc writes the headers with the first pages, works out the
// pre-skip from the encoder's and the resampler's delay, and ends the stream
// at the granule position that trims it to the track's length.
// An encoder for `track` that writes to `opus.out`, its comment header
// padded with `padding` bytes (libopusenc rounds it up to fill the header's
// last lacing value), set up as opusenc sets it up: unconstrained VBR
// (libopus by itself constrains it), the highest complexity, 16-bit input.
// Without `comments` it is given none (for a stream whose OpusTags is
// written here, or for its vendor string alone).
bool create_encoder(opus_encoder& opus, const track_encoding& track, int padding, bool comments) {
  output_sink& out = *opus.out;
  OggOpusComments* list = ope_comments_create();
  if (list == nullptr) return sink_fail(out, ENOMEM);
  int error = OPE_OK;
  if (comments) {
    for (const tag& t : opus_tag_list(track)) {
      if (error == OPE_OK) error = ope_comments_add(list, t.name.c_str(), t.value.c_str());
    }
  }
  const bool tagged = error == OPE_OK;
  const OpusEncCallbacks callbacks = {write_bytes, leave_open};
  if (tagged) {
    opus.encoder = ope_encoder_create_callbacks(&callbacks, &opus, list, SAMPLE_RATE, CHANNELS, 0, &error);
  }
  ope_comments_destroy(list);  // the encoder keeps a copy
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
  if (track.cover != nullptr) opus->covered = &track;
  if (!create_encoder(*opus, track, COMMENT_PADDING, track.cover == nullptr)) return false;
  *encoder = opus.release();
  return true;
}

// The comment header again, as long as before: the padding takes up what
// the values are shorter than their stand-ins, so every page keeps its size
// and place, and only those that hold changed bytes are written again. The
// OpusHead page before it and the vendor string are libopusenc's.
bool write_opus_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  const int64_t shorter = packet_length(opus_comment_list(written)) - packet_length(opus_comment_list(final));
  if (shorter < 0) return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  std::vector<unsigned char> pages;
  output_sink memory = memory_sink(pages);
  const auto opus = std::make_unique<opus_encoder>();
  opus->out = &memory;
  if (!create_encoder(*opus, written, COMMENT_PADDING, false) || ope_encoder_flush_header(opus->encoder) != OPE_OK ||
      !sink_flush(memory)) {
    return sink_fail(out, memory.error != 0 ? memory.error : ENOMEM, memory.reason);
  }
  const size_t head = ogg_page_length(pages.data(), pages.size());
  const std::string vendor = head != 0 ? vendor_of(pages.data() + head, pages.size() - head) : "";
  if (vendor.empty()) return sink_refuse(out, "libopusenc wrote no vendor string");
  const long_packet before[] = {opus_tags_packet(vendor, written, COMMENT_PADDING)};
  const long_packet after[] = {opus_tags_packet(vendor, final, COMMENT_PADDING + static_cast<int>(shorter))};
  return rewrite_header_pages(out, static_cast<int64_t>(head), ogg_serial(written), 1, before, after);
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
  const int64_t comments = 8 + 4 + 256 + COMMENT_PADDING + packet_length(opus_comment_list(track));
  const int64_t packet_bytes = 19 + comments + packets * PACKET_MOST;
  return packet_bytes + ogg_framing_bound(packet_bytes, packets + 2);
}

// Measured (the process's peak address space over what it had before the
// first encoder, one track at a time, `--jobs=1`): 1.4 MB up to 160 kbit/s,
// 1.7 MB at 510, with a cover or without: libopusenc is given no cover, and
// its pages are made one at a time (ogg_pages.h). Half as much again here,
// for safety.
int64_t opus_memory_bound(const track_encoding&) { return int64_t{5} << 19; }

// What files typically take a second at a bitrate, between the bitrates
// measured, from 6 to 510: the geometric mean of a default run's files on
// white noise and on tones with noise (make_archive --music), which lie
// within 1.5 times of it either way (see the README's table). Below
// 24 kbit/s noise and tones take alike; from there on tones take more, up
// to 1.9 times as much.
struct opus_rate {
  int32_t bitrate;
  int32_t bytes_per_second;
};
constexpr opus_rate OPUS_RATES[] = {
    {6, 682}, {8, 849}, {10, 1182}, {12, 1384}, {16, 1885}, {20, 2346}, {24, 3510}, {32, 4492}, {40, 5513},
    {48, 6460}, {56, 7587}, {64, 8510}, {80, 10521}, {96, 12515}, {112, 14506}, {128, 16480}, {144, 18390},
    {160, 20315}, {192, 24171}, {224, 28047}, {256, 31884}, {288, 35718}, {320, 39570}, {384, 47255}, {448, 54920},
    {510, 61972},
};

int64_t opus_bytes_per_second(int32_t bitrate) {
  const opus_rate* above = OPUS_RATES;
  while (above + 1 < std::end(OPUS_RATES) && above->bitrate < bitrate) ++above;
  if (above == OPUS_RATES || above->bitrate <= bitrate) return above->bytes_per_second;
  const opus_rate* below = above - 1;
  return below->bytes_per_second + static_cast<int64_t>(above->bytes_per_second - below->bytes_per_second) *
                                       (bitrate - below->bitrate) / (above->bitrate - below->bitrate);
}

int64_t opus_size_estimate(const track_encoding& track) {
  return typical_size(track, opus_bytes_per_second(track.settings[OPUS_BITRATE]),
                      19 + 8 + 4 + COMMENT_PADDING + packet_length(opus_comment_list(track)));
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
    .size_estimate = opus_size_estimate,
    .start = start_opus,
    .feed = feed_opus,
    .finish = finish_opus,
    .write_loudness = write_opus_loudness,
    .memory_bound = opus_memory_bound,
});

}  // namespace loopcut
