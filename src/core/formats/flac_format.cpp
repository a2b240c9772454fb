#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "formats/cover_image.h"
#include "formats/flac_encoder.h"
#include "formats/flac_pieces.h"
#include "formats/format_table.h"
#include "formats/tag_list.h"
#include "render/track_renderer.h"
#include "shared/big_endian.h"
#include "shared/little_endian.h"

namespace loopcut {

namespace {

// Room for tags that a music library adds later, so that it need not
// rewrite the file.
constexpr uint32_t PADDING_BYTES = 8192;

// Its one setting: libFLAC's preset level.
constexpr format_setting FLAC_SETTINGS[] = {
    {.option = "flac-level",
     .label = "flac level",
     .value_name = "N",
     .help = "FLAC compression level, 0 (fastest) to 8 (smallest); default 5",
     .min = 0,
     .max = 8,
     .fallback = 5},
};

// Where the tags' block begins: after "fLaC" and the stream info's block.
constexpr int64_t COMMENT_BLOCK_AT = 4 + 4 + 34;
constexpr int BLOCK_HEADER_BYTES = 4;

// A metadata block's header: whether it is the last, its type, its length,
// most significant byte first.
void append_block_header(std::vector<unsigned char>& out, bool is_last, uint32_t type, uint32_t length) {
  const size_t at = out.size();
  out.resize(at + BLOCK_HEADER_BYTES);
  store_u32_be(&out[at], length);
  out[at] = static_cast<unsigned char>((is_last ? 0x80u : 0u) | type);
}

// The front cover as a picture block, as the shared cover code describes
// it and as libFLAC would write it: its header, its head, the picture from
// where the cover lies.
bool write_picture(output_sink& out, const cover_image& cover, bool is_last) {
  std::vector<unsigned char> head;
  append_block_header(head, is_last, FLAC__METADATA_TYPE_PICTURE, static_cast<uint32_t>(picture_block_bytes(cover)));
  const std::vector<unsigned char> fields = picture_block_head(cover);
  head.insert(head.end(), fields.begin(), fields.end());
  return sink_write(out, head.data(), head.size()) && sink_write(out, cover.data.data(), cover.data.size());
}

// libFLAC writes each metadata block in one piece, with no samples. The
// block that the cover follows loses its mark of the last block, if it had
// it, to the picture: libFLAC marks the last of the blocks it knows of.
// libFLAC learns where each block and frame lies from the sink's position
// (tell), so the picture's bytes count in its offsets.
FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t count,
                                           uint32_t samples, uint32_t, void* context) {
  flac_encoder& flac = *static_cast<flac_encoder*>(context);
  output_sink& out = *flac.out;
  if (samples == 0 && count > 0 && (bytes[0] & 0x7Fu) == FLAC__METADATA_TYPE_SEEKTABLE) {
    flac.seek_table_at = out.position;
  }
  bool written = false;
  if (flac.cover != nullptr && samples == 0 && count > 0 &&
      ++flac.metadata_writes == 2 + flac.blocks_before_cover) {
    const bool is_last = (bytes[0] & 0x80u) != 0;
    const auto header = static_cast<unsigned char>(bytes[0] & 0x7Fu);
    written = sink_write(out, &header, 1) && sink_write(out, bytes + 1, count - 1) &&
              write_picture(out, *flac.cover, is_last);
    flac.cover = nullptr;
  } else {
    written = sink_write(out, bytes, count);
  }
  return written ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context) {
  return sink_seek(*static_cast<flac_encoder*>(context)->out, static_cast<int64_t>(offset))
             ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
             : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context) {
  *offset = static_cast<FLAC__uint64>(static_cast<flac_encoder*>(context)->out->position);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool add_tag(FLAC__StreamMetadata* comments, const char* name, const std::string& value) {
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str()) &&
         FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
}

// The loop in frames, as in a WAV file's smpl chunk, first (tag_list.h);
// the loudness last.
std::vector<tag> flac_tags(const track_encoding& track) {
  std::vector<tag> tags = file_tags(track, track.loop_start_frame, track.loop_frames);
  tags.insert(tags.end(), track.loudness.begin(), track.loudness.end());
  return tags;
}

void append_u32(std::vector<unsigned char>& out, uint32_t value) {
  unsigned char bytes[4];
  store_u32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

// The tags' block as libFLAC writes it, with its own vendor string.
std::vector<unsigned char> comment_block(const track_encoding& track) {
  std::vector<unsigned char> body;
  const size_t vendor_length = std::strlen(FLAC__VENDOR_STRING);
  append_u32(body, static_cast<uint32_t>(vendor_length));
  body.insert(body.end(), FLAC__VENDOR_STRING, FLAC__VENDOR_STRING + vendor_length);
  const std::vector<tag> tags = flac_tags(track);
  append_u32(body, static_cast<uint32_t>(tags.size()));
  for (const tag& t : tags) {
    const std::string entry = t.name + "=" + t.value;
    append_u32(body, static_cast<uint32_t>(entry.size()));
    body.insert(body.end(), entry.begin(), entry.end());
  }
  std::vector<unsigned char> block;
  append_block_header(block, false, FLAC__METADATA_TYPE_VORBIS_COMMENT, static_cast<uint32_t>(body.size()));
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

// The tags' block and a padding block after it that fills `room` bytes in
// all; empty where the tags leave no room for the padding's header.
std::vector<unsigned char> tags_and_padding(const track_encoding& track, size_t room) {
  std::vector<unsigned char> blocks = comment_block(track);
  if (blocks.size() + BLOCK_HEADER_BYTES > room) return {};
  append_block_header(blocks, false, FLAC__METADATA_TYPE_PADDING,
                      static_cast<uint32_t>(room - blocks.size() - BLOCK_HEADER_BYTES));
  blocks.resize(room, 0);
  return blocks;
}

// Where the loudness is given last, the padding follows the tags at once
// (the cover and the seek table after it), so that the tags' block can
// shrink into it: only those two blocks are written again.
bool write_flac_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  const size_t room = comment_block(written).size() + BLOCK_HEADER_BYTES + PADDING_BYTES;
  const std::vector<unsigned char> after = tags_and_padding(final, room);
  if (after.empty()) return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  return sink_rewrite(out, COMMENT_BLOCK_AT, tags_and_padding(written, room), after);
}

bool add_tags(FLAC__StreamMetadata* comments, const track_encoding& track) {
  for (const tag& t : flac_tags(track)) {
    if (!add_tag(comments, t.name.c_str(), t.value)) return false;
  }
  return true;
}

uint64_t frame_count(const track_encoding& track) {
  return static_cast<uint64_t>(track.data_bytes / BYTES_PER_FRAME);
}

FLAC__StreamEncoderWriteStatus discard_bytes(const FLAC__StreamEncoder*, const FLAC__byte[], size_t, uint32_t,
                                             uint32_t, void*) {
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The smallest block of any preset serves where the level's own cannot be
// found out.
int64_t flac_size_bound(const track_encoding& track) {
  const uint32_t found = preset_blocking(track.settings[FLAC_LEVEL]).block_frames;
  const int64_t frames = static_cast<int64_t>(frame_count(track));
  const int64_t audio = flac_frames_bound(frames, found != 0 ? found : 16);
  int64_t comments = 4 + 4 + 256 + 4;  // block header, vendor length, the vendor string at most, the count
  for (const tag& t : flac_tags(track)) comments += 4 + static_cast<int64_t>(t.name.size() + 1 + t.value.size());
  const int64_t seek_table = 4 + 18 * (frames / SEEK_POINT_FRAMES + 2);
  const int64_t cover = track.cover != nullptr ? 4 + picture_block_bytes(*track.cover) : 0;
  return 4 + (4 + 34) + comments + cover + seek_table + (4 + PADDING_BYTES) + audio;
}

// Why the encoder stopped: the sink's own failure where a write or a seek
// failed, memory, or the encoder's refusal.
bool encoder_failed(const flac_encoder& flac, const char* refusal) {
  output_sink& out = *flac.out;
  if (flac_failure(flac.encoder) == ENOMEM) return sink_fail(out, ENOMEM);
  return sink_refuse(out, refusal);
}

bool start_flac(output_sink& out, const track_encoding& track, void** encoder) {
  flac_encoder* flac = nullptr;
  if (!start_flac_stream(out, track, &flac)) return false;
  *encoder = flac;
  return true;
}

// PCM frames to the encoder's 32-bit samples.
bool feed_flac(void* encoder, unsigned char* bytes, int32_t n) {
  auto* flac = static_cast<flac_encoder*>(encoder);
  return encode_pcm(flac->encoder, flac->samples, bytes, n) || encoder_failed(*flac, "the FLAC encoder stopped");
}

// Finishing writes the last frame and completes the stream info and the
// seek table at the start of the file.
bool finish_flac(void* encoder, bool complete) {
  const std::unique_ptr<flac_encoder> flac(static_cast<flac_encoder*>(encoder));
  if (!complete) return true;
  return FLAC__stream_encoder_finish(flac->encoder) || encoder_failed(*flac, "the FLAC encoder could not finish");
}

// libFLAC's own test of a comment's value: UTF-8 without the noncharacters
// U+FFFE and U+FFFF, whose refusal would otherwise come only once a file is
// begun.
bool holds_flac_value(const std::string& value) {
  return FLAC__format_vorbiscomment_entry_value_is_legal(reinterpret_cast<const FLAC__byte*>(value.data()),
                                                         static_cast<uint32_t>(value.size()));
}

int64_t flac_memory_bound(const track_encoding&) { return FLAC_ENCODER_MEMORY; }

}  // namespace

constexpr output_format FLAC_FORMAT = complete_format({
    .name = "flac",
    .extension = ".flac",
    .summary = "FLAC, lossless, with titles and a seek table (libFLAC)",
    .stream_rate = SAMPLE_RATE,
    .encodes = true,
    .always_tagged = true,
    .holds_tag = nullptr,
    .holds_value = holds_flac_value,
    .holds_cover = true,
    .loudness = loudness_tags::replaygain,
    .stream_is_file = false,
    .settings = FLAC_SETTINGS,
    .size_bound = flac_size_bound,
    .exact_size = false,
    .start = start_flac,
    .feed = feed_flac,
    .finish = finish_flac,
    .write_loudness = write_flac_loudness,
    .memory_bound = flac_memory_bound,
    .pieces = &FLAC_PIECES,
});

flac_encoder::~flac_encoder() {
  if (encoder != nullptr) FLAC__stream_encoder_delete(encoder);
  for (FLAC__StreamMetadata* block : blocks) {
    if (block != nullptr) FLAC__metadata_object_delete(block);
  }
}

bool set_flac_level(FLAC__StreamEncoder* encoder, int32_t level) {
  return FLAC__stream_encoder_set_channels(encoder, 2) && FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
         FLAC__stream_encoder_set_sample_rate(encoder, SAMPLE_RATE) &&
         FLAC__stream_encoder_set_compression_level(encoder, static_cast<uint32_t>(level));
}

bool start_flac_stream(output_sink& out, const track_encoding& track, flac_encoder** made) {
  auto flac = std::make_unique<flac_encoder>();
  flac->out = &out;
  flac->encoder = FLAC__stream_encoder_new();
  FLAC__StreamMetadata** blocks = flac->blocks;
  uint32_t count = 0;
  // The padding goes last, but where the loudness is to be given later:
  // then right after the tags, for them to shrink into (write_flac_loudness).
  // A stream that cannot go back (a pipe) has no seek table, which only the
  // end of the encoding fills in; its stream info keeps the total the
  // encoder is told first, and no checksum.
  const bool padding_after_tags = !track.loudness.empty();
  const bool seekable = out.target.seekable;
  FLAC__StreamMetadata* comments = blocks[count++] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  FLAC__StreamMetadata* padding = nullptr;
  if (padding_after_tags) padding = blocks[count++] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  // The cover comes here, written by write_bytes.
  flac->cover = track.cover;
  flac->blocks_before_cover = static_cast<int32_t>(count);
  FLAC__StreamMetadata* seek_table = nullptr;
  if (seekable) seek_table = flac->seek_table = blocks[count++] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  if (!padding_after_tags) padding = blocks[count++] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  const FLAC__uint64 frames = frame_count(track);
  for (uint32_t i = 0; i < count; ++i) {
    if (blocks[i] == nullptr) return sink_fail(out, ENOMEM);
  }
  if (flac->encoder == nullptr ||
      (seekable &&
       (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(seek_table, SEEK_POINT_FRAMES,
                                                                                  frames) ||
        !FLAC__metadata_object_seektable_template_sort(seek_table, true)))) {
    return sink_fail(out, ENOMEM);
  }
  // Every value passed libFLAC's own test before the run began: only its
  // memory can fail here.
  if (!add_tags(comments, track)) return sink_fail(out, ENOMEM);
  padding->length = PADDING_BYTES;
  FLAC__StreamEncoder* e = flac->encoder;
  const bool configured = set_flac_level(e, track.settings[FLAC_LEVEL]) &&
                          FLAC__stream_encoder_set_total_samples_estimate(e, frames) &&
                          FLAC__stream_encoder_set_metadata(e, blocks, count);
  if (!configured) return sink_refuse(out, "the FLAC encoder refused its settings");
  if (FLAC__stream_encoder_init_stream(e, write_bytes, seekable ? seek_to : nullptr, seekable ? tell : nullptr, nullptr,
                                       flac.get()) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return encoder_failed(*flac, "the FLAC encoder refused its settings");
  }
  *made = flac.release();
  return true;
}

bool encode_pcm(FLAC__StreamEncoder* encoder, FLAC__int32* samples, const unsigned char* bytes, int32_t n) {
  const int32_t sample_count = n / 2;
  for (int32_t i = 0; i < sample_count; ++i) samples[i] = load_i16(bytes + 2 * i);
  return FLAC__stream_encoder_process_interleaved(encoder, samples, static_cast<uint32_t>(n / BYTES_PER_FRAME));
}

// libFLAC's loose mid-side stereo tries both channel assignments only on
// every decision_frames-th frame, counted from the stream's first, and keeps
// the last choice in the frames between: its own rounding of 0.4 seconds of
// frames.
flac_blocking encoder_blocking(FLAC__StreamEncoder* started) {
  const uint32_t block = FLAC__stream_encoder_get_blocksize(started);
  if (!FLAC__stream_encoder_get_do_mid_side_stereo(started) || !FLAC__stream_encoder_get_loose_mid_side_stereo(started)) {
    return {block, 1};
  }
  return {block, std::max(static_cast<uint32_t>(static_cast<double>(SAMPLE_RATE) * 0.4 / block + 0.5), 1u)};
}

// A preset may leave the block size to the encoder, which picks it as it
// starts: ask one that starts and writes nowhere.
namespace {

flac_blocking find_blocking(int32_t level) {
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  if (encoder == nullptr) return {0, 0};
  flac_blocking blocking = {0, 0};
  if (set_flac_level(encoder, level) &&
      FLAC__stream_encoder_init_stream(encoder, discard_bytes, nullptr, nullptr, nullptr, nullptr) ==
          FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    blocking = encoder_blocking(encoder);
  }
  FLAC__stream_encoder_delete(encoder);
  return blocking;
}

constexpr int32_t LEVELS = FLAC_SETTINGS[FLAC_LEVEL].max - FLAC_SETTINGS[FLAC_LEVEL].min + 1;

}  // namespace

flac_blocking preset_blocking(int32_t level) {
  // Each level's, found once: a run asks for it for every track and every
  // piece, and finding it sets up an encoder (0.1 ms).
  static const std::array<flac_blocking, LEVELS> levels = [] {
    std::array<flac_blocking, LEVELS> found{};
    for (int32_t at = 0; at < LEVELS; ++at) found[static_cast<size_t>(at)] = find_blocking(FLAC_SETTINGS[FLAC_LEVEL].min + at);
    return found;
  }();
  const int32_t at = level - FLAC_SETTINGS[FLAC_LEVEL].min;
  return at >= 0 && at < LEVELS ? levels[static_cast<size_t>(at)] : find_blocking(level);
}

// Every subframe is at most its samples stored verbatim, which libFLAC
// always weighs against the others; a side channel (left minus right) needs
// 17 bits a sample, so a stereo frame of B samples holds at most 33 B bits of
// audio, plus a frame header of at most 16 bytes, a byte of subframe header
// each, a CRC-16 and the padding to a whole byte.
int64_t flac_frames_bound(int64_t frames, int64_t block) {
  return (frames + block - 1) / block * (16 + 2 + 2 + 1 + (33 * block + 7) / 8);
}

int flac_failure(FLAC__StreamEncoder* encoder) {
  return FLAC__stream_encoder_get_state(encoder) == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR ? ENOMEM
                                                                                                : ENCODER_REFUSED;
}

}  // namespace loopcut
