#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "formats/format_table.h"
#include "formats/lossy_output.h"
#include "formats/tag_list.h"
#include "formats/vorbis_setup.h"
#include "shared/little_endian.h"

namespace loopcut {

namespace {

constexpr int CHANNELS = 2;

// Its one setting: libvorbis's VBR quality, as oggenc -q takes it.
constexpr int OGG_QUALITY = 0;
constexpr format_setting OGG_SETTINGS[] = {
    {.option = "quality",
     .label = "quality",
     .value_name = "Q",
     .help = "Ogg Vorbis quality, -1 to 10, default 6 (as oggenc -q)",
     .min = -1,
     .max = 10,
     .fallback = 6},
};

// libvorbis's state for one stream, each part cleared only if it was set up.
struct vorbis_state {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  bool has_info = false;
  bool has_comment = false;
  bool has_dsp = false;
  bool has_block = false;
  ~vorbis_state() {
    if (has_block) vorbis_block_clear(&block);
    if (has_dsp) vorbis_dsp_clear(&dsp);
    if (has_comment) vorbis_comment_clear(&comment);
    if (has_info) vorbis_info_clear(&info);
  }
};

// libvorbis set up for the track's quality. It is never given the comments,
// which may hold a cover: the comment header is made here (comment_packet).
// nullptr, or what libvorbis refused.
const char* set_up(vorbis_state& v, const track_encoding& track) {
  vorbis_info_init(&v.info);
  v.has_info = true;
  vorbis_comment_init(&v.comment);
  v.has_comment = true;
  const float quality = static_cast<float>(track.settings[OGG_QUALITY]) / 10.0f;
  if (vorbis_encode_init_vbr(&v.info, CHANNELS, SAMPLE_RATE, quality) != 0) {
    return "the Vorbis encoder refused its quality";
  }
  v.has_dsp = vorbis_analysis_init(&v.dsp, &v.info) == 0;
  return v.has_dsp ? nullptr : "the Vorbis encoder could not start";
}

// The three header packets of a stream set up as `v`, the comment header
// without comments, as libvorbis makes them.
struct vorbis_headers {
  ogg_packet id;
  ogg_packet comment;
  ogg_packet setup;
};

bool make_headers(vorbis_state& v, vorbis_headers* headers) {
  return vorbis_analysis_headerout(&v.dsp, &v.comment, &headers->id, &headers->comment, &headers->setup) == 0;
}

// The packet type, "vorbis" and the vendor string, as libvorbis begins its
// comment header: the bytes before the number of comments.
size_t vendor_prefix_bytes(const ogg_packet& empty) {
  if (empty.bytes < 7 + 4) return 0;
  const size_t prefix = 7 + 4 + load_u32(empty.packet + 7);
  return prefix + 4 + 1 <= static_cast<size_t>(empty.bytes) ? prefix : 0;
}

// The comment header for `track` as libvorbis makes it from the same
// comments: the start of `empty` (libvorbis's own without comments), the
// comments, the framing bit; then zero bytes after the framing bit up to
// `length` where that is longer (a decoder reads no further).
long_packet comment_packet(const ogg_packet& empty, const track_encoding& track, int64_t length) {
  long_packet packet;
  append_packet_bytes(packet, empty.packet, vendor_prefix_bytes(empty));
  append_packet(packet, comment_list(track, track.loop_start_frame, track.loop_frames));
  const unsigned char framing = 1;
  append_packet_bytes(packet, &framing, 1);
  const std::vector<unsigned char> padding(static_cast<size_t>(std::max<int64_t>(length - packet_length(packet), 0)), 0);
  append_packet_bytes(packet, padding.data(), padding.size());
  return packet;
}

struct ogg_encoder {
  output_sink* out = nullptr;
  vorbis_state vorbis;
  ogg_stream_state stream;
  bool has_stream = false;
  ~ogg_encoder() {
    if (has_stream) ogg_stream_clear(&stream);
  }
};

bool write_page(output_sink& out, const ogg_page& page) {
  return sink_write(out, page.header, static_cast<size_t>(page.header_len)) &&
         sink_write(out, page.body, static_cast<size_t>(page.body_len));
}

// Writes every page that is full (or, with `flush`, every page there is).
bool write_pages(ogg_encoder& ogg, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&ogg.stream, &page) != 0 : ogg_stream_pageout(&ogg.stream, &page) != 0) {
    if (!write_page(*ogg.out, page)) return false;
  }
  return true;
}

// Encodes every block that libvorbis has the samples for and writes the
// pages that fill up.
bool encode_blocks(ogg_encoder& ogg) {
  vorbis_state& v = ogg.vorbis;
  while (vorbis_analysis_blockout(&v.dsp, &v.block) == 1) {
    if (vorbis_analysis(&v.block, nullptr) != 0 || vorbis_bitrate_addblock(&v.block) != 0) {
      return sink_refuse(*ogg.out, "the Vorbis encoder refused a block");
    }
    ogg_packet packet;
    while (vorbis_bitrate_flushpacket(&v.dsp, &packet) == 1) {
      if (ogg_stream_packetin(&ogg.stream, &packet) != 0) return sink_fail(*ogg.out, ENOMEM);
      if (!write_pages(ogg, false)) return false;
    }
  }
  return true;
}

// The comment header, padded to `comment_length` (comment_packet), and the
// setup header: the packets that follow the identification header's page, as
// write_header_pages and rewrite_header_pages take them.
std::vector<long_packet> comment_and_setup(const vorbis_headers& headers, const track_encoding& track,
                                           int64_t comment_length) {
  std::vector<long_packet> packets(2);
  packets[0] = comment_packet(headers.comment, track, comment_length);
  append_packet_bytes(packets[1], headers.setup.packet, static_cast<size_t>(headers.setup.bytes));
  return packets;
}

// The comment header again, padded to its old length, so that every page
// keeps its size and place: only the pages that hold changed bytes, with
// their checksums, are written again.
bool write_ogg_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  vorbis_state v;
  vorbis_headers headers;
  if (const char* refusal = set_up(v, written)) return sink_refuse(out, refusal);
  if (!make_headers(v, &headers) || vendor_prefix_bytes(headers.comment) == 0) {
    return sink_refuse(out, "the Vorbis encoder refused the comment header");
  }
  const std::vector<long_packet> before = comment_and_setup(headers, written, 0);
  const int64_t comment_length = packet_length(before[0]);
  const std::vector<long_packet> after = comment_and_setup(headers, final, comment_length);
  if (packet_length(after[0]) > comment_length) {
    return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  }
  const int64_t id_length = headers.id.bytes;
  const int64_t after_id_page = header_pages_bytes(lay_out_header_pages({&id_length, 1}));
  return rewrite_header_pages(out, after_id_page, ogg_serial(written), 1, before, after);
}

// The identification header alone on the first page, as Ogg Vorbis has it,
// through libogg; then the comments and the setup, written here, so that
// neither libvorbis nor libogg ever holds a cover; the audio starts on a
// page of its own, libogg's again, which carries on the pages' count.
bool start_ogg(output_sink& out, const track_encoding& track, void** encoder) {
  auto ogg = std::make_unique<ogg_encoder>();
  ogg->out = &out;
  if (const char* refusal = set_up(ogg->vorbis, track)) return sink_refuse(out, refusal);
  vorbis_state& v = ogg->vorbis;
  v.has_block = vorbis_block_init(&v.dsp, &v.block) == 0;
  ogg->has_stream = ogg_stream_init(&ogg->stream, ogg_serial(track)) == 0;
  if (!v.has_block || !ogg->has_stream) return sink_fail(out, ENOMEM);
  vorbis_headers headers;
  if (!make_headers(v, &headers) || vendor_prefix_bytes(headers.comment) == 0) {
    return sink_refuse(out, "the Vorbis encoder refused the comment header");
  }
  if (ogg_stream_packetin(&ogg->stream, &headers.id) != 0) return sink_fail(out, ENOMEM);
  if (!write_pages(*ogg, true)) return false;
  const int64_t pages = write_header_pages(out, ogg_serial(track), 1, comment_and_setup(headers, track, 0));
  if (pages < 0) return false;
  // libogg numbers the audio's pages on from those (ogg_stream_state's
  // pageno, the number of its next page).
  ogg->stream.pageno = 1 + static_cast<long>(pages);
  *encoder = ogg.release();
  return true;
}

// The samples as libvorbis takes them: floats, full scale at 1. Dividing by
// a power of two is exact, so every platform hands it the same numbers.
bool feed_ogg(void* encoder, unsigned char* bytes, int32_t n) {
  auto* ogg = static_cast<ogg_encoder*>(encoder);
  const int32_t frames = n / BYTES_PER_FRAME;
  float** channels = vorbis_analysis_buffer(&ogg->vorbis.dsp, frames);
  for (int32_t i = 0; i < frames; ++i) {
    channels[0][i] = static_cast<float>(load_i16(bytes + BYTES_PER_FRAME * i)) / 32768.0f;
    channels[1][i] = static_cast<float>(load_i16(bytes + BYTES_PER_FRAME * i + 2)) / 32768.0f;
  }
  if (vorbis_analysis_wrote(&ogg->vorbis.dsp, frames) != 0) {
    return sink_refuse(*ogg->out, "the Vorbis encoder refused the samples");
  }
  return encode_blocks(*ogg);
}

// The end of the samples lets libvorbis encode its last blocks and mark the
// last packet, whose page then closes the stream.
bool finish_ogg(void* encoder, bool complete) {
  const std::unique_ptr<ogg_encoder> ogg(static_cast<ogg_encoder*>(encoder));
  if (!complete) return true;
  if (vorbis_analysis_wrote(&ogg->vorbis.dsp, 0) != 0) {
    return sink_refuse(*ogg->out, "the Vorbis encoder refused the end of the samples");
  }
  return encode_blocks(*ogg) && write_pages(*ogg, true);
}

// What a stream's bound takes from libvorbis's headers, which its quality
// alone decides: the identification and setup headers' bytes, the comment
// header's before its number of comments, the blocks' sizes and each mode's
// costliest packet. `known` is false where libvorbis refused the quality or
// its setup header could not be read.
struct vorbis_bound_basis {
  bool known = false;
  int64_t header_bytes = 0;
  int32_t short_block = 0;
  int32_t long_block = 0;
  std::vector<vorbis_mode_bound> modes;
};

vorbis_bound_basis make_bound_basis(int32_t quality) {
  track_encoding track = {};
  track.settings[OGG_QUALITY] = quality;
  vorbis_state v;
  ogg_packet headers[3];
  vorbis_bound_basis basis;
  if (set_up(v, track) != nullptr ||
      vorbis_analysis_headerout(&v.dsp, &v.comment, &headers[0], &headers[1], &headers[2]) != 0) {
    return basis;
  }
  basis.short_block = vorbis_info_blocksize(&v.info, 0);
  basis.long_block = vorbis_info_blocksize(&v.info, 1);
  basis.modes = vorbis_mode_bounds(headers[2].packet, static_cast<size_t>(headers[2].bytes), CHANNELS,
                                   basis.short_block, basis.long_block);
  basis.header_bytes = headers[0].bytes + (headers[1].bytes - 4) + headers[2].bytes;
  basis.known = !basis.modes.empty() && basis.short_block >= 2;
  return basis;
}

// Setting up an encoder takes longer than the rest of a track's plan, and a
// run plans every track at one quality: each quality's basis is made once,
// by whichever thread asks first (the language makes that safe), and only
// read afterwards.
template <int32_t QUALITY>
const vorbis_bound_basis& bound_basis_at() {
  static const vorbis_bound_basis basis = make_bound_basis(QUALITY);
  return basis;
}

template <int32_t... OFFSETS>
constexpr auto bound_bases(std::integer_sequence<int32_t, OFFSETS...>) {
  return std::array<const vorbis_bound_basis& (*)(), sizeof...(OFFSETS)>{
      bound_basis_at<OGG_SETTINGS[OGG_QUALITY].min + OFFSETS>...};
}

constexpr auto BOUND_BASES = bound_bases(
    std::make_integer_sequence<int32_t, OGG_SETTINGS[OGG_QUALITY].max - OGG_SETTINGS[OGG_QUALITY].min + 1>());

// The most a stream can take, from its own headers (see vorbis_setup.h).
// Each block of n samples makes one packet, and the blocks' halves, n / 2
// each, add up to the span from the first block's middle to the last one's
// and half a block at either end: libvorbis starts half a long block in and
// stops once a block's middle is past the track's end, over three long
// blocks of padding, so the halves come to less than the track's frames and
// three long blocks; eight are allowed for. No packet takes more bits per
// half block than the costliest mode's, and each rounds up to a byte. The
// headers are known exactly; Ogg's pages go round it all.
int64_t ogg_size_bound(const track_encoding& track) {
  const int32_t quality = track.settings[OGG_QUALITY];
  if (quality < OGG_SETTINGS[OGG_QUALITY].min || quality > OGG_SETTINGS[OGG_QUALITY].max) return INT64_MAX;
  const vorbis_bound_basis& basis = BOUND_BASES[static_cast<size_t>(quality - OGG_SETTINGS[OGG_QUALITY].min)]();
  if (!basis.known) return INT64_MAX;  // cannot be known: no room is enough
  // The comment header's list of comments (comment_packet).
  const int64_t comments = packet_length(comment_list(track, track.loop_start_frame, track.loop_frames));
  const int64_t halves =
      static_cast<int64_t>(track.data_bytes / BYTES_PER_FRAME) + 8 * static_cast<int64_t>(basis.long_block);
  int64_t audio_bits = 0;
  for (const vorbis_mode_bound& mode : basis.modes) {
    audio_bits = std::max(audio_bits, (mode.bits * halves * 2 + mode.block_size - 1) / mode.block_size);
  }
  const int64_t packets = halves / (basis.short_block / 2) + 2;
  const int64_t packet_bytes = basis.header_bytes + comments + (audio_bits + 7) / 8 + packets;
  return packet_bytes + ogg_framing_bound(packet_bytes, packets + 3);
}

// Measured (the process's peak address space over what it had before the
// first encoder, one track at a time, `--jobs=1`): 1.0 to 1.3 MB at every
// quality, the most at -1, with a cover or without: the cover's pages are
// made one at a time (ogg_pages.h). Half as much again here, for safety.
int64_t ogg_memory_bound(const track_encoding&) { return int64_t{2} << 20; }

// What files typically take a second at each quality, -1 to 10: the
// geometric mean of a default run's files on white noise and on tones with
// noise (make_archive --music), which lie within 1.5 times of it either way
// (see the README's table). Quality 6 on noise takes twice what it takes on
// the tones, the most apart of all.
constexpr int32_t OGG_BYTES_PER_SECOND[] = {
    4596, 7419, 9704, 11973, 13458, 14857, 20697, 32027, 33404, 40006, 45372, 60840,
};

int64_t ogg_size_estimate(const track_encoding& track) {
  const int32_t quality = std::clamp(track.settings[OGG_QUALITY], -1, 10);
  return typical_size(track, OGG_BYTES_PER_SECOND[quality + 1],
                      packet_length(comment_list(track, track.loop_start_frame, track.loop_frames)) - 4);
}

}  // namespace

constexpr output_format OGG_FORMAT = complete_format({
    .name = "ogg",
    .extension = ".ogg",
    .summary = "Ogg Vorbis, lossy, with titles and loop tags (libvorbis)",
    .stream_rate = SAMPLE_RATE,
    .encodes = true,
    .always_tagged = true,
    .holds_tag = nullptr,
    .holds_cover = true,
    .loudness = loudness_tags::replaygain,
    .settings = OGG_SETTINGS,
    .one_setting = false,
    .size_bound = ogg_size_bound,
    .exact_size = false,
    .size_estimate = ogg_size_estimate,
    .start = start_ogg,
    .feed = feed_ogg,
    .finish = finish_ogg,
    .write_loudness = write_ogg_loudness,
    .memory_bound = ogg_memory_bound,
});

}  // namespace loopcut
