#include "render/track_renderer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "render/fade.h"
#include "render/scale_frames.h"

namespace loopcut {

namespace {

int32_t fade_bytes(const run_options& options) { return fade_window_frames(options) * BYTES_PER_FRAME; }

bool failed(const render_result& result) { return result.failed != failed_stream::none; }

// Reads archive bytes [p, p + n) into buffer.
render_result read_chunk(audio_source in, int32_t p, int32_t n, unsigned char* buffer) {
  const int error = in.read(in.context, p, buffer, n);
  return error == 0 ? RENDER_OK : render_result{failed_stream::archive, error};
}

// Moves archive bytes [from, to) to `sink` chunk by chunk, each chunk read at
// its own absolute offset; with `gains`, frame k of the range is scaled by
// gains[k] between the read and the write.
render_result transfer_range(audio_source in, int32_t from, int32_t to, const double* gains, unsigned char* buffer,
                             audio_sink sink) {
  for (int32_t p = from; p < to; p += CHUNK_BYTES) {
    const int32_t n = std::min(to - p, CHUNK_BYTES);
    const render_result result = read_chunk(in, p, n, buffer);
    if (failed(result)) return result;
    if (gains != nullptr) scale_frames(buffer, n / BYTES_PER_FRAME, gains + (p - from) / BYTES_PER_FRAME);
    const int error = sink.write(sink.context, buffer, n);
    if (error != 0) return {failed_stream::output, error};
  }
  return RENDER_OK;
}

// The unfaded archive bytes [from, to), through the sink's copy where it has
// one; from where a copy stops, the rest of the range is read and written.
render_result copy_range(audio_source in, int32_t from, int32_t to, unsigned char* buffer, audio_sink sink) {
  int32_t p = from;
  while (sink.copy != nullptr && p < to) {
    const int32_t n = std::min(to - p, COPY_PIECE_BYTES);
    const int32_t copied = sink.copy(sink.context, p, n);
    assert(copied >= 0 && copied <= n);
    p += copied;
    if (copied < n) break;
  }
  return transfer_range(in, p, to, nullptr, buffer, sink);
}

// As copy_range, with each frame scaled by its gain; the range's first frame
// is frame `first_frame` of the window.
render_result fade_range(audio_source in, int32_t from, int32_t to, int32_t first_frame, std::span<const double> gains,
                         unsigned char* buffer, audio_sink sink) {
  if (from >= to) return RENDER_OK;
  assert(first_frame >= 0 && static_cast<size_t>(first_frame + (to - from) / BYTES_PER_FRAME) <= gains.size());
  if (in.await_gains != nullptr) in.await_gains(in.context);
  return transfer_range(in, from, to, gains.data() + first_frame, buffer, sink);
}

// The data bytes [begin, end) of the track's audio that a render hands on.
struct data_window {
  int32_t begin;
  int32_t end;
};

// The part of archive bytes [from, to), which the track's audio holds at
// data bytes [at, at + to - from), that lies in `window`, and how many of
// its bytes come before that part. Empty (from == to) where none does.
struct span_in_window {
  int32_t from;
  int32_t to;
  int32_t skipped;
};

span_in_window clip(data_window window, int32_t at, int32_t from, int32_t to) {
  const int32_t skipped = std::clamp(window.begin - at, 0, to - from);
  const int32_t kept_end = std::clamp(window.end - at, skipped, to - from);
  return {from + skipped, from + kept_end, skipped};
}

}  // namespace

int32_t fade_window_frames(const run_options& options) { return std::abs(options.fade) * SAMPLE_RATE; }

fade_gain_table run_fade_gains(const run_options& options) {
  if (options.fade == 0) return {};
  return fade_window_gains(options.fade_pattern, fade_window_frames(options));
}

int32_t track_data_size(const track_entry& entry, const run_options& options) {
  const int32_t loop = entry.loop_end - entry.loop_start;
  const int32_t passes = (entry.loop_end - entry.start) + loop * (options.repeat - 1);
  return options.fade < 0 ? passes + fade_bytes(options) : passes;
}

int32_t loop_start_frame(const track_entry& entry) { return (entry.loop_start - entry.start) / BYTES_PER_FRAME; }

int32_t loop_end_frame(const track_entry& entry) { return (entry.loop_end - entry.start) / BYTES_PER_FRAME - 1; }

render_result render_endless(audio_source in, const track_entry& entry, unsigned char* buffer, audio_sink sink) {
  render_result result = copy_range(in, entry.start, entry.loop_end, buffer, sink);
  while (!failed(result)) result = copy_range(in, entry.loop_start, entry.loop_end, buffer, sink);
  return result;
}

render_result render_audio(audio_source in, const track_entry& entry, const run_options& options,
                           std::span<const double> gains, unsigned char* buffer, audio_sink sink) {
  return render_audio_frames(in, entry, options, gains, 0, track_data_size(entry, options) / BYTES_PER_FRAME, buffer,
                             sink);
}

render_result render_audio_frames(audio_source in, const track_entry& entry, const run_options& options,
                                  std::span<const double> gains, int32_t first_frame, int32_t end_frame,
                                  unsigned char* buffer, audio_sink sink) {
  assert(gains.size() == static_cast<size_t>(fade_window_frames(options)));
  const int32_t data_size = track_data_size(entry, options);
  assert(0 <= first_frame && first_frame <= end_frame && end_frame <= data_size / BYTES_PER_FRAME);
  const data_window window = {first_frame * BYTES_PER_FRAME, end_frame * BYTES_PER_FRAME};
  // A positive fade scales the last W bytes of the passes, wherever they
  // begin: normally inside the last pass, further back when the loop is
  // shorter than the fade. Frame 0 of the window is data byte fade_start.
  const int32_t passes_end = options.fade < 0 ? data_size - fade_bytes(options) : data_size;
  const int32_t fade_start = options.fade > 0 ? passes_end - fade_bytes(options) : passes_end;
  int32_t written = 0;  // data bytes so far, rendered or passed over
  for (int32_t r = 0; r < options.repeat && written < window.end; ++r) {
    const int32_t first = r == 0 ? entry.start : entry.loop_start;
    const int32_t cut = first + std::clamp(fade_start - written, 0, entry.loop_end - first);
    const span_in_window unfaded = clip(window, written, first, cut);
    render_result result = copy_range(in, unfaded.from, unfaded.to, buffer, sink);
    if (failed(result)) return result;
    written += cut - first;
    const span_in_window faded = clip(window, written, cut, entry.loop_end);
    result = fade_range(in, faded.from, faded.to, (written + faded.skipped - fade_start) / BYTES_PER_FRAME, gains,
                        buffer, sink);
    if (failed(result)) return result;
    written += entry.loop_end - cut;
  }

  // A negative fade's tail continues the music as the loop would: from the
  // loop start, round the loop again if the loop is shorter than the tail.
  while (written < std::min(data_size, window.end)) {
    const int32_t to = entry.loop_start + std::min(data_size - written, entry.loop_end - entry.loop_start);
    const span_in_window tail = clip(window, written, entry.loop_start, to);
    const render_result result = fade_range(in, tail.from, tail.to,
                                            (written + tail.skipped - passes_end) / BYTES_PER_FRAME, gains, buffer,
                                            sink);
    if (failed(result)) return result;
    written += to - entry.loop_start;
  }
  return RENDER_OK;
}

}  // namespace loopcut
