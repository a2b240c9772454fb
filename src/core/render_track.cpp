/*
 * Runs one planned track through the renderer into an output sink and reports which stream failed,
 * with an errno value. The renderer calls back with a plain function and a void context, so each
 * render keeps its state in a local struct that lives until the renderer returns. A finite track
 * goes through start, feed or copy, finish and flush in that order; the endless and measuring
 * paths hand over callbacks of their own. Each callback asks the stop hook before it handles a
 * chunk and reports progress afterwards.
 */
#include <cerrno>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/output_format.h"
#include "formats/output_sink.h"
#include "render/loudness_meter.h"
#include "render/track_renderer.h"

namespace loopcut {

namespace {

// One render's state, which the renderer's sink calls carry.
struct track_render {
  const output_format* format;
  // Set by the format's start; it stays null for an endless track, whose samples never pass an
  // encoder.
  void* encoder;
  output_sink* out;
  render_hooks hooks;
};

// The sink's failure, which a format that returned false has noted.
int output_error(const output_sink& out) { return out.error != 0 ? out.error : EIO; }

bool stopped(const track_render& render) {
  return render.hooks.stop != nullptr && render.hooks.stop(render.hooks.context);
}

void count(const track_render& render, int64_t bytes) {
  if (render.hooks.progress != nullptr && bytes > 0) render.hooks.progress(render.hooks.context, bytes);
}

// The encoder's feed, and the failure it noted in the sink.
int feed(void* context, unsigned char* bytes, int32_t n) {
  const track_render& render = *static_cast<track_render*>(context);
  if (stopped(render)) return ECANCELED;
  if (!render.format->feed(render.encoder, bytes, n)) return output_error(*render.out);
  count(render, n);
  return 0;
}

// The samples as they are, straight into the sink: a stream with no end.
int feed_sink(void* context, unsigned char* bytes, int32_t n) {
  const track_render& render = *static_cast<track_render*>(context);
  if (stopped(render)) return ECANCELED;
  if (!sink_write(*render.out, bytes, static_cast<size_t>(n))) return output_error(*render.out);
  count(render, n);
  return 0;
}

// The meter's measurement, as the renderer's sink.
struct track_measure {
  loudness_meter* meter;
  render_hooks hooks;
};

int measure(void* context, unsigned char* bytes, int32_t n) {
  const track_measure& measuring = *static_cast<track_measure*>(context);
  const render_hooks& hooks = measuring.hooks;
  if (hooks.stop != nullptr && hooks.stop(hooks.context)) return ECANCELED;
  const int error = measure_frames(measuring.meter, bytes, n);
  if (error == 0 && hooks.progress != nullptr) hooks.progress(hooks.context, n);
  return error;
}

// Unfaded audio from the archive straight into the sink's target.
int32_t copy(void* context, int64_t offset, int32_t n) {
  const track_render& render = *static_cast<track_render*>(context);
  if (stopped(render)) return 0;  // what is left is fed, which stops it
  const int32_t copied = sink_copy(*render.out, offset, n);
  // Counts what was copied, not what was asked for: the rest goes through feed, which counts it
  // there.
  count(render, copied);
  return copied;
}

}  // namespace

render_result render_track(const track_plan& plan, audio_source in, std::span<const double> gains, output_sink& out,
                           render_hooks hooks) {
  const output_format& format = *plan.format;
  track_render render = {&format, nullptr, &out, hooks};
  // After a failed start finish is not called, so the format has no second chance to release what
  // it began.
  if (!format.start(out, plan.encoding, &render.encoder)) return {failed_stream::output, output_error(out)};
  // Copying bypasses the encoder, so it is offered only where the format stores the samples
  // unchanged and the sink can copy; otherwise all audio goes through feed.
  const audio_sink sink = {feed, &render, format.stores_pcm_as_is && sink_can_copy(out) ? copy : nullptr};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  render_result result = render_audio(in, plan.range, plan.options, gains, buffer.data(), sink);
  const bool complete = result.failed == failed_stream::none;
  // Finish runs after a failed render too, told that the file is incomplete. Its own failure
  // counts only when the render succeeded, so the first error is the one reported.
  if (!format.finish(render.encoder, complete) && complete) result = {failed_stream::output, output_error(out)};
  if (result.failed == failed_stream::none && !sink_flush(out)) result = {failed_stream::output, output_error(out)};
  return result;
}

render_result render_endless_track(const track_plan& plan, audio_source in, output_sink& out, render_hooks hooks) {
  const output_format& format = *plan.format;
  if (format.start_endless == nullptr) {
    // The refusal goes to the sink before output_error reads it; with no error noted there, the
    // result would be EIO.
    sink_refuse(out, "this format has no stream without an end");
    return {failed_stream::output, output_error(out)};
  }
  if (!format.start_endless(out)) return {failed_stream::output, output_error(out)};
  track_render render = {&format, nullptr, &out, hooks};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  // The format wrote only its opening; from here the raw samples follow, so there is no encoder to
  // finish.
  return render_endless(in, plan.range, buffer.data(), {feed_sink, &render, nullptr});
}

render_result render_playlist(const std::string& text, output_sink& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  if (sink_write(out, bytes, text.size()) && sink_flush(out)) return RENDER_OK;
  return {failed_stream::output, output_error(out)};
}

render_result measure_track(const track_plan& plan, audio_source in, std::span<const double> gains,
                            loudness_meter* meter, render_hooks hooks) {
  *meter = start_meter();
  // The meter belongs to the caller, and nothing here releases it, even when the render fails.
  if (meter->state == nullptr) return {failed_stream::output, ENOMEM};
  track_measure measuring = {meter, hooks};
  std::vector<unsigned char> buffer(CHUNK_BYTES);
  // Without a copy callback, no audio can go round the meter.
  return render_audio(in, plan.range, plan.options, gains, buffer.data(), {measure, &measuring, nullptr});
}

bool write_loudness(const track_plan& plan, const std::vector<tag>& loudness, output_sink& out) {
  if (plan.format->write_loudness == nullptr) return sink_refuse(out, "this format takes no loudness tags");
  // The format gets the encoding as planned beside a copy that differs only in its loudness tags.
  track_encoding final = plan.encoding;
  final.loudness = loudness;
  return plan.format->write_loudness(out, plan.encoding, final);
}

}  // namespace loopcut
