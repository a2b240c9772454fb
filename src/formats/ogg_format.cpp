#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/format_table.h"
#include "formats/lossy_output.h"
#include "formats/tag_list.h"
#include "formats/vorbis_setup.h"
#include "shared/little_endian.h"

namespace {

constexpr int CHANNELS = 2;

// Its one setting: libvorbis's VBR quality, as oggenc -q takes it.
constexpr int OGG_QUALITY = 0;
constexpr format_setting OGG_SETTINGS[] = {
    {"quality", "quality", "Q", "Ogg Vorbis quality, -1 to 10, default 6 (as oggenc -q)", -1, 10, 6},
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

// The first comments are the loop's: LOOPSTART and LOOPLENGTH in frames.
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
  for (const tag& t : vorbis_comments(track, track.loop_start_frame, track.loop_frames)) {
    vorbis_comment_add_tag(&v.comment, t.name.c_str(), t.value.c_str());
  }
  v.has_dsp = vorbis_analysis_init(&v.dsp, &v.info) == 0;
  return v.has_dsp ? nullptr : "the Vorbis encoder could not start";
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

// The identification header alone on the first page, as Ogg Vorbis has it,
// then the comments and the setup, so that the audio starts on a page of
// its own.
// The three header packets of a stream set up as `v` into `stream`, the
// comments padded with zero bytes after their framing bit to `comment_bytes`
// where that is longer (a decoder reads no further); their own length into
// `*own_comment_bytes`. A failure is noted in `out`.
bool put_headers(vorbis_state& v, ogg_stream_state& stream, long comment_bytes, long* own_comment_bytes,
                 output_sink& out) {
  ogg_packet headers[3];
  if (vorbis_analysis_headerout(&v.dsp, &v.comment, &headers[0], &headers[1], &headers[2]) != 0) {
    return sink_refuse(out, "the Vorbis encoder refused the comment header");
  }
  *own_comment_bytes = headers[1].bytes;
  std::vector<unsigned char> padded;
  if (comment_bytes > headers[1].bytes) {
    padded.assign(headers[1].packet, headers[1].packet + headers[1].bytes);
    padded.resize(static_cast<size_t>(comment_bytes), 0);
    headers[1].packet = padded.data();
    headers[1].bytes = comment_bytes;
  }
  for (ogg_packet& header : headers) {
    if (ogg_stream_packetin(&stream, &header) != 0) return sink_fail(out, ENOMEM);
  }
  return true;
}

// The pages in front of the audio of a stream for `track`, as start_ogg
// writes them, the comments padded to `comment_bytes` (put_headers).
bool header_pages(const track_encoding& track, long comment_bytes, std::vector<unsigned char>* pages,
                  long* own_comment_bytes, output_sink& out) {
  vorbis_state v;
  if (const char* refusal = set_up(v, track)) return sink_refuse(out, refusal);
  ogg_stream_state stream;
  if (ogg_stream_init(&stream, ogg_serial(track)) != 0) return sink_fail(out, ENOMEM);
  const bool put = put_headers(v, stream, comment_bytes, own_comment_bytes, out);
  ogg_page page;
  while (put && ogg_stream_flush(&stream, &page) != 0) {
    pages->insert(pages->end(), page.header, page.header + page.header_len);
    pages->insert(pages->end(), page.body, page.body + page.body_len);
  }
  ogg_stream_clear(&stream);
  return put;
}

// The comment header again, padded to its old length, so that every page
// keeps its size and place: only the pages that hold changed bytes, with
// their checksums, are written again.
bool write_ogg_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  std::vector<unsigned char> before;
  std::vector<unsigned char> after;
  long comment_bytes = 0;
  long final_comment_bytes = 0;
  if (!header_pages(written, 0, &before, &comment_bytes, out) ||
      !header_pages(final, comment_bytes, &after, &final_comment_bytes, out)) {
    return false;
  }
  if (final_comment_bytes > comment_bytes) return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  return sink_rewrite(out, 0, before, after);
}

bool start_ogg(output_sink& out, const track_encoding& track, void** encoder) {
  auto ogg = std::make_unique<ogg_encoder>();
  ogg->out = &out;
  if (const char* refusal = set_up(ogg->vorbis, track)) return sink_refuse(out, refusal);
  vorbis_state& v = ogg->vorbis;
  v.has_block = vorbis_block_init(&v.dsp, &v.block) == 0;
  ogg->has_stream = ogg_stream_init(&ogg->stream, ogg_serial(track)) == 0;
  if (!v.has_block || !ogg->has_stream) return sink_fail(out, ENOMEM);
  long comment_bytes = 0;
  if (!put_headers(v, ogg->stream, 0, &comment_bytes, out) || !write_pages(*ogg, true)) return false;
  // The comments are written: a cover among them need not stay in memory.
  vorbis_comment_clear(&v.comment);
  v.has_comment = false;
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
  vorbis_state v;
  ogg_packet headers[3];
  if (set_up(v, track) != nullptr || vorbis_analysis_headerout(&v.dsp, &v.comment, &headers[0], &headers[1], &headers[2]) != 0) {
    return INT64_MAX;  // cannot be known: no room is enough
  }
  const int32_t short_block = vorbis_info_blocksize(&v.info, 0);
  const int32_t long_block = vorbis_info_blocksize(&v.info, 1);
  const std::vector<vorbis_mode_bound> modes =
      vorbis_mode_bounds(headers[2].packet, static_cast<size_t>(headers[2].bytes), CHANNELS, short_block, long_block);
  if (modes.empty() || short_block < 2) return INT64_MAX;
  const int64_t halves =
      static_cast<int64_t>(track.data_bytes / BYTES_PER_FRAME) + 8 * static_cast<int64_t>(long_block);
  int64_t audio_bits = 0;
  for (const vorbis_mode_bound& mode : modes) {
    audio_bits = std::max(audio_bits, (mode.bits * halves * 2 + mode.block_size - 1) / mode.block_size);
  }
  const int64_t packets = halves / (short_block / 2) + 2;
  const int64_t header_bytes = headers[0].bytes + headers[1].bytes + headers[2].bytes;
  const int64_t packet_bytes = header_bytes + (audio_bits + 7) / 8 + packets;
  return packet_bytes + ogg_framing_bound(packet_bytes, packets + 3);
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
    .start = start_ogg,
    .feed = feed_ogg,
    .finish = finish_ogg,
    .write_loudness = write_ogg_loudness,
});
