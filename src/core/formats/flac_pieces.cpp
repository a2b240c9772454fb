#include "formats/flac_pieces.h"

#include <FLAC/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "formats/audio_md5.h"
#include "formats/flac_encoder.h"
#include "formats/flac_frames.h"
#include "shared/big_endian.h"

namespace loopcut {

// libFLAC's switch for the MD5 that an encoder computes of its stream, which
// it exports for its own flac tool but declares only in a header of its
// sources (share/private.h). A piece's MD5, of the piece alone, would be
// of no use, and costs a seventh of a piece's time at the default level.
extern "C" FLAC_API FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder, FLAC__bool value);

namespace {

// The stream info's block follows "fLaC"; libFLAC completes three of its
// fields once the stream is written, at these offsets into it.
constexpr int64_t STREAM_INFO_AT = 4;
constexpr int64_t FRAME_SIZES_AT = 4 + 4;   // the least and the most bytes of a frame, 24 bits each
constexpr int64_t TOTAL_AT = 4 + 13;        // the low half of the bits per sample, then 36 bits of total
constexpr int64_t MD5_AT = 4 + 18;
constexpr uint32_t NO_FRAME_YET = (1u << 24) - 1;  // libFLAC's least frame size before the first frame
constexpr int SEEK_POINT_BYTES = 18;

// ---- One piece

struct piece_encoder {
  FLAC__StreamEncoder* encoder = nullptr;
  encoded_piece* piece = nullptr;
  uint32_t first_number = 0;  // the joined stream's number of the piece's first frame
  FLAC__int32 samples[CHUNK_BYTES / 2];
  ~piece_encoder() {
    if (encoder != nullptr) FLAC__stream_encoder_delete(encoder);
  }
};

// Notes the piece's first failure. Returns false.
bool piece_failed(encoded_piece& piece, int error, const char* reason) {
  if (piece.error == 0) {
    piece.error = error;
    piece.reason = error == ENCODER_REFUSED ? reason : nullptr;
  }
  return false;
}

// libFLAC begins every stream with its metadata, which it writes without
// samples: the joined stream has its own. Each frame comes in one write.
FLAC__StreamEncoderWriteStatus write_frame(const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t count,
                                           uint32_t samples, uint32_t frame, void* context) {
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  piece_encoder& encoder = *static_cast<piece_encoder*>(context);
  encoded_piece& piece = *encoder.piece;
  const size_t before = piece.bytes.size();
  if (!append_renumbered_frame(piece.bytes, bytes, count, encoder.first_number + frame)) {
    piece_failed(piece, ENCODER_REFUSED, "the FLAC encoder wrote a frame that cannot be renumbered");
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  piece.frame_bytes.push_back(static_cast<uint32_t>(piece.bytes.size() - before));
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Pieces of whole decisions of the loose mid-side stereo, which are whole
// blocks: a piece's encoder, which starts counting at its first frame, then
// decides on the very frames one encoder of the whole stream decides on.
piece_plan plan_flac(const track_encoding& track, int32_t piece_frames) {
  const int32_t frames = track.data_bytes / BYTES_PER_FRAME;
  const flac_blocking blocking = preset_blocking(track.settings[FLAC_LEVEL]);
  if (blocking.block_frames == 0) return {frames, 0, 0};
  const auto step = static_cast<int32_t>(blocking.block_frames * blocking.decision_frames);
  const int32_t size = std::max(piece_frames / step, 1) * step;
  return {frames, size, std::max((frames + size - 1) / size, 1)};
}

int64_t flac_piece_bytes(const track_encoding& track, const piece_plan& plan) {
  const uint32_t block = preset_blocking(track.settings[FLAC_LEVEL]).block_frames;
  return flac_frames_bound(plan.piece_frames, block != 0 ? block : 16);
}

int64_t flac_piece_encoder_memory(const track_encoding&) { return FLAC_ENCODER_MEMORY; }

bool start_flac_piece(const track_encoding& track, const piece_plan& plan, int32_t k, encoded_piece* into,
                      void** encoder) {
  *into = {};
  into->index = k;
  auto made = std::make_unique<piece_encoder>();
  made->piece = into;
  made->encoder = FLAC__stream_encoder_new();
  FLAC__StreamEncoder* e = made->encoder;
  if (e == nullptr) return piece_failed(*into, ENOMEM, nullptr);
  if (!set_flac_level(e, track.settings[FLAC_LEVEL]) || !FLAC__stream_encoder_set_do_md5(e, false)) {
    return piece_failed(*into, ENCODER_REFUSED, "the FLAC encoder refused its settings");
  }
  if (FLAC__stream_encoder_init_stream(e, write_frame, nullptr, nullptr, nullptr, made.get()) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return piece_failed(*into, flac_failure(e), "the FLAC encoder refused its settings");
  }
  const frame_range range = piece_frames(plan, k);
  const flac_blocking blocking = encoder_blocking(e);
  const uint32_t block = blocking.block_frames;
  if (k < 0 || k >= plan.count || block == 0 ||
      static_cast<uint32_t>(range.first) % (block * blocking.decision_frames) != 0) {
    return piece_failed(*into, ENCODER_REFUSED, "a FLAC piece must begin where the encoder starts afresh");
  }
  made->first_number = static_cast<uint32_t>(range.first) / block;
  const int32_t frames = range.end - range.first;
  into->bytes.reserve(static_cast<size_t>(flac_frames_bound(frames, block)));
  into->frame_bytes.reserve(static_cast<size_t>(frames / static_cast<int32_t>(block) + 1));
  *encoder = made.release();
  return true;
}

bool feed_flac_piece(void* encoder, unsigned char* bytes, int32_t n) {
  auto& made = *static_cast<piece_encoder*>(encoder);
  return encode_pcm(made.encoder, made.samples, bytes, n) ||
         piece_failed(*made.piece, flac_failure(made.encoder), "the FLAC encoder stopped");
}

bool finish_flac_piece(void* encoder, bool complete) {
  const std::unique_ptr<piece_encoder> made(static_cast<piece_encoder*>(encoder));
  if (!complete) return true;
  return FLAC__stream_encoder_finish(made->encoder) ||
         piece_failed(*made->piece, flac_failure(made->encoder), "the FLAC encoder could not finish");
}

// ---- The join

struct flac_join {
  output_sink* out = nullptr;
  piece_plan plan;
  uint32_t block = 0;
  int32_t next_piece = 0;
  uint64_t samples_joined = 0;
  int64_t audio_at = 0;        // where the first frame begins
  int64_t seek_table_at = -1;  // where the seek table's block begins, if the stream has one
  uint32_t least_frame = NO_FRAME_YET;
  uint32_t most_frame = 0;
  // The seek table's template, filled in as the frames go by, as libFLAC
  // fills in its own.
  std::vector<FLAC__StreamMetadata_SeekPoint> points;
  size_t first_point_to_check = 0;
};

bool start_flac_join(output_sink& out, const track_encoding& track, const piece_plan& plan, void** join) {
  flac_encoder* made = nullptr;
  if (!start_flac_stream(out, track, &made)) return false;
  // The stream's start is libFLAC's own: its encoder, set up as for the whole
  // stream, wrote it as it started; deleted unfinished, it writes no more.
  const std::unique_ptr<flac_encoder> start(made);
  auto joined = std::make_unique<flac_join>();
  joined->out = &out;
  joined->plan = plan;
  joined->block = FLAC__stream_encoder_get_blocksize(start->encoder);
  joined->audio_at = out.position;
  joined->seek_table_at = start->seek_table_at;
  if (start->seek_table != nullptr) {
    const FLAC__StreamMetadata_SeekTable& table = start->seek_table->data.seek_table;
    joined->points.assign(table.points, table.points + table.num_points);
  }
  *join = joined.release();
  return true;
}

// The seek points that the frame of `samples` samples from `first` on, at
// `offset` bytes after the first frame, answers.
void mark_seek_points(flac_join& joined, uint64_t first, uint32_t samples, uint64_t offset) {
  const uint64_t last = first + samples - 1;
  for (; joined.first_point_to_check < joined.points.size(); ++joined.first_point_to_check) {
    FLAC__StreamMetadata_SeekPoint& point = joined.points[joined.first_point_to_check];
    if (point.sample_number > last) break;
    if (point.sample_number >= first) point = {first, offset, samples};
  }
}

bool join_flac_piece(void* join, const encoded_piece& piece) {
  flac_join& joined = *static_cast<flac_join*>(join);
  output_sink& out = *joined.out;
  if (piece.error != 0) return sink_fail(out, piece.error, piece.reason);
  if (piece.index != joined.next_piece) return sink_refuse(out, "a FLAC piece came out of order");
  const frame_range range = piece_frames(joined.plan, piece.index);
  uint64_t at = static_cast<uint64_t>(out.position - joined.audio_at);
  for (const uint32_t bytes : piece.frame_bytes) {
    const uint64_t first = joined.samples_joined;
    const auto samples =
        static_cast<uint32_t>(std::min<uint64_t>(joined.block, static_cast<uint64_t>(range.end) - first));
    mark_seek_points(joined, first, samples, at);
    joined.least_frame = std::min(joined.least_frame, bytes);
    joined.most_frame = std::max(joined.most_frame, bytes);
    joined.samples_joined += samples;
    at += bytes;
  }
  if (joined.samples_joined != static_cast<uint64_t>(range.end)) {
    return sink_refuse(out, "a FLAC piece holds other frames than its own");
  }
  ++joined.next_piece;
  return sink_write(out, piece.bytes.data(), piece.bytes.size());
}

bool write_at(output_sink& out, int64_t offset, const unsigned char* bytes, size_t n) {
  return sink_seek(out, offset) && sink_write(out, bytes, n);
}

// As libFLAC completes its stream once it has written the last frame: the
// stream info's checksum, total and frame sizes, then the seek table, its
// points sorted and each one once.
bool complete_stream(flac_join& joined, const unsigned char* md5) {
  output_sink& out = *joined.out;
  unsigned char total[5];
  total[0] = static_cast<unsigned char>(((16 - 1) << 4) | ((joined.samples_joined >> 32) & 0x0Fu));
  store_u32_be(total + 1, static_cast<uint32_t>(joined.samples_joined & 0xFFFFFFFFu));
  unsigned char sizes[8];
  store_u32_be(sizes, joined.least_frame << 8);
  store_u32_be(sizes + 3, joined.most_frame << 8);
  if (!write_at(out, STREAM_INFO_AT + MD5_AT, md5, MD5_BYTES) || !write_at(out, STREAM_INFO_AT + TOTAL_AT, total, 5) ||
      !write_at(out, STREAM_INFO_AT + FRAME_SIZES_AT, sizes, 6)) {
    return false;
  }
  if (joined.points.empty() || joined.seek_table_at < 0) return true;
  FLAC__StreamMetadata_SeekTable table = {static_cast<uint32_t>(joined.points.size()), joined.points.data()};
  FLAC__format_seektable_sort(&table);
  std::vector<unsigned char> bytes(joined.points.size() * SEEK_POINT_BYTES);
  for (size_t i = 0; i < joined.points.size(); ++i) {
    unsigned char* point = &bytes[i * SEEK_POINT_BYTES];
    store_u64_be(point, joined.points[i].sample_number);
    store_u64_be(point + 8, joined.points[i].stream_offset);
    store_u16_be(point + 16, static_cast<uint16_t>(joined.points[i].frame_samples));
  }
  return write_at(out, joined.seek_table_at + 4, bytes.data(), bytes.size());
}

bool finish_flac_join(void* join, const unsigned char* md5, bool complete) {
  const std::unique_ptr<flac_join> joined(static_cast<flac_join*>(join));
  if (!complete) return true;
  output_sink& out = *joined->out;
  if (joined->next_piece != joined->plan.count) return sink_refuse(out, "the FLAC stream lacks a piece");
  // A stream that cannot go back keeps the stream info it began with, as
  // one encoder leaves it.
  if (!out.target.seekable) return true;
  if (md5 == nullptr) return sink_refuse(out, "the FLAC stream lacks its audio's checksum");
  return complete_stream(*joined, md5);
}

}  // namespace

const stream_pieces FLAC_PIECES = {
    .plan = plan_flac,
    .piece_bytes = flac_piece_bytes,
    .encoder_memory = flac_piece_encoder_memory,
    .start_piece = start_flac_piece,
    .feed_piece = feed_flac_piece,
    .finish_piece = finish_flac_piece,
    .start_join = start_flac_join,
    .join_piece = join_flac_piece,
    .finish_join = finish_flac_join,
};

}  // namespace loopcut
