#include "render/track_renderer.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "render/fade.h"
#include "render/scale_frames.h"
#include "render/wav_header.h"

namespace {

constexpr int32_t MAX_WINDOW_FRAMES = 30 * SAMPLE_RATE;

// The renderer's buffers, reused by every track of the run.
unsigned char chunk_buffer[CHUNK_BYTES];
unsigned char header_buffer[WAV_HEADER_BYTES];

// A frame's gain depends only on the curve, its index and the window length,
// so one table serves every track of a run. Its pages are touched only when a
// fade is rendered.
double gain_table[MAX_WINDOW_FRAMES];
int32_t gain_table_pattern = -1;
int32_t gain_table_frames = 0;

const double* window_gains(int32_t pattern, int32_t window_frames) {
  assert(window_frames > 0 && window_frames <= MAX_WINDOW_FRAMES);
  if (pattern != gain_table_pattern || window_frames != gain_table_frames) {
    for (int32_t x = 0; x < window_frames; ++x) gain_table[x] = fade_gain(pattern, x, window_frames);
    gain_table_pattern = pattern;
    gain_table_frames = window_frames;
  }
  return gain_table;
}

int32_t fade_bytes(const run_options& options) { return std::abs(options.fade) * BYTES_PER_SECOND; }

int error_or_eio() { return errno != 0 ? errno : EIO; }

// Reads archive bytes [p, p + n) into buffer, after an absolute seek.
render_result read_chunk(FILE* in, int32_t p, int32_t n, unsigned char* buffer) {
  errno = 0;
  if (std::fseek(in, p, SEEK_SET) != 0) return {failed_stream::archive, error_or_eio()};
  const size_t count = static_cast<size_t>(n);
  if (std::fread(buffer, 1, count, in) != count) {
    return {failed_stream::archive, std::ferror(in) ? error_or_eio() : 0};
  }
  return RENDER_OK;
}

render_result write_bytes(FILE* out, const unsigned char* buffer, int32_t n) {
  errno = 0;
  const size_t count = static_cast<size_t>(n);
  if (std::fwrite(buffer, 1, count, out) != count) return {failed_stream::output, error_or_eio()};
  return RENDER_OK;
}

bool failed(const render_result& result) { return result.failed != failed_stream::none; }

// Moves archive bytes [from, to) to `out` chunk by chunk, each chunk read
// after its own absolute seek; with `gains`, frame k of the range is scaled by
// gains[k] between the read and the write.
render_result transfer_range(FILE* in, FILE* out, int32_t from, int32_t to, const double* gains,
                             unsigned char* buffer) {
  for (int32_t p = from; p < to; p += CHUNK_BYTES) {
    const int32_t n = to - p < CHUNK_BYTES ? to - p : CHUNK_BYTES;
    render_result result = read_chunk(in, p, n, buffer);
    if (failed(result)) return result;
    if (gains != nullptr) scale_frames(buffer, n / BYTES_PER_FRAME, gains + (p - from) / BYTES_PER_FRAME);
    result = write_bytes(out, buffer, n);
    if (failed(result)) return result;
  }
  return RENDER_OK;
}

}  // namespace

int32_t track_data_size(const track_entry& entry, const run_options& options) {
  const int32_t loop = entry.loop_end - entry.loop_start;
  const int32_t passes = (entry.loop_end - entry.start) + loop * (options.repeat - 1);
  return options.fade < 0 ? passes + fade_bytes(options) : passes;
}

render_result copy_range(FILE* in, FILE* out, int32_t from, int32_t to, unsigned char* buffer) {
  return transfer_range(in, out, from, to, nullptr, buffer);
}

render_result fade_range(FILE* in, FILE* out, int32_t from, int32_t to, int32_t first_frame,
                         const run_options& options, unsigned char* buffer) {
  if (from >= to) return RENDER_OK;
  const int32_t window_frames = std::abs(options.fade) * SAMPLE_RATE;
  assert(first_frame >= 0 && first_frame + (to - from) / BYTES_PER_FRAME <= window_frames);
  return transfer_range(in, out, from, to, window_gains(options.fade_pattern, window_frames) + first_frame, buffer);
}

render_result render_track(FILE* in, FILE* out, const track_entry& entry, const run_options& options) {
  const int32_t data_size = track_data_size(entry, options);
  write_wav_header(header_buffer, data_size);
  render_result result = write_bytes(out, header_buffer, WAV_HEADER_BYTES);
  if (failed(result)) return result;

  // A positive fade scales the last W bytes of the passes, wherever they
  // begin: normally inside the last pass, further back when the loop is
  // shorter than the fade. Frame 0 of the window is data byte fade_start.
  const int32_t passes_end = options.fade < 0 ? data_size - fade_bytes(options) : data_size;
  const int32_t fade_start = options.fade > 0 ? passes_end - fade_bytes(options) : passes_end;
  int32_t written = 0;  // data bytes so far
  for (int32_t r = 0; r < options.repeat; ++r) {
    const int32_t first = r == 0 ? entry.start : entry.loop_start;
    const int32_t plain = fade_start - written < entry.loop_end - first ? fade_start - written
                                                                        : entry.loop_end - first;
    const int32_t cut = plain > 0 ? first + plain : first;
    result = copy_range(in, out, first, cut, chunk_buffer);
    if (failed(result)) return result;
    written += cut - first;
    result = fade_range(in, out, cut, entry.loop_end, (written - fade_start) / BYTES_PER_FRAME, options,
                        chunk_buffer);
    if (failed(result)) return result;
    written += entry.loop_end - cut;
  }

  // A negative fade's tail continues the music as the loop would: from the
  // loop start, round the loop again if the loop is shorter than the tail.
  while (written < data_size) {
    const int32_t left = data_size - written;
    const int32_t loop = entry.loop_end - entry.loop_start;
    const int32_t to = entry.loop_start + (left < loop ? left : loop);
    result = fade_range(in, out, entry.loop_start, to, (written - passes_end) / BYTES_PER_FRAME, options,
                        chunk_buffer);
    if (failed(result)) return result;
    written += to - entry.loop_start;
  }
  return RENDER_OK;
}
