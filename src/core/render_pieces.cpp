/*
 * Encodes a track as separately rendered pieces and joins the encoded pieces into one output. The
 * format's table of piece functions does the encoding and joining, while this code connects it to
 * the renderer, the progress and stop hooks and the output sink. A plan fixes the frame range of
 * each piece; encode_piece renders just that range into its own encoder, and the join calls then
 * take the results. The MD5 of the audio comes from a separate pass over the whole track.
 */
#include <cerrno>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/audio_md5.h"
#include "formats/output_format.h"
#include "render/track_renderer.h"

namespace loopcut {

namespace {

constexpr const char* NO_PIECES = "this format is not encoded in pieces";

// One piece's render: its encoder and the hooks, which the renderer's sink
// calls carry.
struct piece_render {
  const stream_pieces* pieces;
  void* encoder;
  encoded_piece* piece;
  render_hooks hooks;
};

bool stopped(const render_hooks& hooks) { return hooks.stop != nullptr && hooks.stop(hooks.context); }

void count(const render_hooks& hooks, int64_t bytes) {
  if (hooks.progress != nullptr) hooks.progress(hooks.context, bytes);
}

// The renderer's write callback: any nonzero return ends the render with that error. The stop hook
// is asked before each chunk is encoded, and progress counts a chunk only once the encoder has
// taken it.
int feed_piece(void* context, unsigned char* bytes, int32_t n) {
  const piece_render& render = *static_cast<piece_render*>(context);
  if (stopped(render.hooks)) return ECANCELED;
  if (!render.pieces->feed_piece(render.encoder, bytes, n)) return render.piece->error;
  count(render.hooks, n);
  return 0;
}

struct md5_render {
  audio_md5 md5;
  render_hooks hooks;
};

int add_to_md5(void* context, unsigned char* bytes, int32_t n) {
  md5_render& render = *static_cast<md5_render*>(context);
  if (stopped(render.hooks)) return ECANCELED;
  md5_add(render.md5, bytes, static_cast<size_t>(n));
  count(render.hooks, n);
  return 0;
}

}  // namespace

piece_plan plan_pieces(const track_plan& plan, int32_t piece_frames) {
  const stream_pieces* pieces = plan.format->pieces;
  // Without piece support the plan still gives the track's length: 176400 data bytes at 4 bytes a
  // frame are 44100 frames.
  if (pieces == nullptr) return {plan.encoding.data_bytes / BYTES_PER_FRAME, 0, 0};
  return pieces->plan(plan.encoding, piece_frames);
}

piece_memory pieces_memory(const track_plan& plan, const piece_plan& pieces) {
  const stream_pieces* format = plan.format->pieces;
  if (format == nullptr || pieces.count == 0) return {0, 0, 0, 0};
  // The CHUNK_BYTES entry matches the read buffer that encode_piece allocates for each call.
  return {format->encoder_memory(plan.encoding), CHUNK_BYTES, format->piece_bytes(plan.encoding, pieces),
          static_cast<int64_t>(SINK_BUFFER_BYTES)};
}

render_result encode_piece(const track_plan& plan, const piece_plan& pieces, int32_t k, audio_source in,
                           std::span<const double> gains, encoded_piece* piece, render_hooks hooks) {
  const stream_pieces* format = plan.format->pieces;
  if (format == nullptr || k < 0 || k >= pieces.count) {
    *piece = {};
    piece->error = ENCODER_REFUSED;
    piece->reason = NO_PIECES;
    return {failed_stream::output, ENCODER_REFUSED};
  }
  piece_render render = {format, nullptr, piece, hooks};
  // This sets render.encoder, which feed_piece uses, so it must come before the render. If it
  // fails, finish_piece is not called.
  if (!format->start_piece(plan.encoding, pieces, k, piece, &render.encoder)) {
    return {failed_stream::output, piece->error};
  }
  const frame_range range = piece_frames(pieces, k);
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  render_result result = render_audio_frames(in, plan.range, plan.options, gains, range.first, range.end,
                                             buffer.data(), {feed_piece, &render, nullptr});
  const bool complete = result.failed == failed_stream::none;
  // Once started, the encoder is finished even after a failed render, with complete false. Its own
  // failure is reported only if the render succeeded, so the first error is kept.
  if (!format->finish_piece(render.encoder, complete) && complete) result = {failed_stream::output, piece->error};
  // A piece that stopped short holds its failure, so that no join takes it.
  if (result.failed != failed_stream::none && piece->error == 0) piece->error = result.error;
  return result;
}

render_result track_audio_md5(const track_plan& plan, audio_source in, std::span<const double> gains,
                              unsigned char digest[MD5_BYTES], render_hooks hooks) {
  // MD5 depends on byte order, so one state takes the whole track from first frame to last. The
  // digest is written only on success.
  md5_render render = {{}, hooks};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  const render_result result =
      render_audio(in, plan.range, plan.options, gains, buffer.data(), {add_to_md5, &render, nullptr});
  if (result.failed == failed_stream::none) md5_finish(render.md5, digest);
  return result;
}

bool start_join(const track_plan& plan, const piece_plan& pieces, output_sink& out, piece_join* join) {
  *join = {plan.format, &out, nullptr};
  if (plan.format->pieces == nullptr || pieces.count == 0) return sink_refuse(out, NO_PIECES);
  return plan.format->pieces->start_join(out, plan.encoding, pieces, &join->state);
}

// Needs a join that start_join has accepted, since it uses the format's functions and the state
// set there.
bool join_piece(piece_join& join, const encoded_piece& piece) {
  return join.format->pieces->join_piece(join.state, piece);
}

bool finish_join(piece_join& join, const unsigned char* digest, bool complete) {
  const bool finished = join.format->pieces->finish_join(join.state, digest, complete);
  join.state = nullptr;
  // The sink is flushed only after a complete join has finished well; an abandoned one returns
  // just the format's result.
  return finished && (!complete || sink_flush(*join.out));
}

}  // namespace loopcut
