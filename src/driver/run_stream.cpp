#include "driver/run_stream.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "driver/terminal.h"
#include "driver/track_pieces.h"

using namespace loopcut;

namespace {

// A sink's target that keeps every write as a patch.
int record_patch(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  static_cast<std::vector<byte_patch>*>(context)->push_back({offset, std::vector<unsigned char>(bytes, bytes + n)});
  return 0;
}

}  // namespace

bool loudness_patches(const track_plan& plan, const std::vector<tag>& loudness, std::vector<byte_patch>* patches,
                      const char** reason) {
  const sink_handle recorder = open_sink({record_patch, nullptr, patches, true});
  if (write_loudness(plan, loudness, *recorder)) return true;
  *reason = sink_failure_text(*recorder);
  return false;
}

const unsigned char* patched(std::span<const byte_patch> patches, int64_t offset, const unsigned char* bytes, size_t n,
                             std::vector<unsigned char>& scratch) {
  const int64_t end = offset + static_cast<int64_t>(n);
  bool copied = false;
  for (const byte_patch& patch : patches) {
    const int64_t from = std::max(offset, patch.at);
    const int64_t to = std::min(end, patch.at + static_cast<int64_t>(patch.bytes.size()));
    if (from >= to) continue;
    if (!copied) scratch.assign(bytes, bytes + n);
    copied = true;
    // Indices, not iterators: on wasm32 an iterator's difference is 32 bits wide.
    std::copy(patch.bytes.data() + static_cast<size_t>(from - patch.at),
              patch.bytes.data() + static_cast<size_t>(to - patch.at), scratch.data() + static_cast<size_t>(from - offset));
  }
  return copied ? scratch.data() : bytes;
}

namespace {

// Says why the stream on standard output stopped short: the archive, or
// standard output itself.
void tell_stream_failure(const run_source& source, render_result result, const output_sink& out) {
  if (result.failed == failed_stream::archive) {
    print_failure("cannot read %s: %s\n", source.archive_name, error_text(result.error));
  } else if (result.failed != failed_stream::none) {
    print_failure("cannot write standard output: %s\n", sink_failure_text(out));
  }
}

// Standard output as a sink's target: the bytes as they come, but where
// the file gets its loudness in place, which these patches hold.
int write_to_stdout(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  const auto& patches = *static_cast<const std::vector<byte_patch>*>(context);
  std::vector<unsigned char> scratch;
  return write_standard_output(patched(patches, offset, bytes, n, scratch), n);
}

// The stream's loudness: measured first (the album is the track), then given
// as the file has it, over the stand-ins (`*patches`), or, in a format whose
// stream is not its file, in place of them. False after one message.
bool give_stream_loudness(run_source& source, track_plan& plan, std::vector<byte_patch>* patches) {
  loudness_meter meter = {nullptr, 0};
  const render_result measured =
      measure_track(plan, archive_source(source), fade_gains(*source.gains), &meter, {nullptr, count_progress, nullptr});
  bool given = measured.failed == failed_stream::none;
  if (!given) {
    tell_measure_failure(source, measured);
  } else {
    std::vector<tag> loudness = track_loudness_tags(*plan.format, meter, measure_album({&meter, 1}));
    const char* refused = nullptr;
    if (!describe_format(*plan.format).stream_is_file) {
      plan.encoding.loudness = std::move(loudness);
    } else if (!loudness_patches(plan, loudness, patches, &refused)) {
      print_failure("cannot write standard output: %s\n", refused);
      given = false;
    }
  }
  free_meter(meter);
  return given;
}

// The stream's track in pieces on the pool's workers, joined here, in
// order, as they come: no MD5, which a stream's start, written first, holds
// only where it can go back.
struct streamed_pieces {
  run_source& source;
  const track_plan& plan;
  piece_work work{};
  std::mutex mutex{};
  std::condition_variable changed{};
  int32_t held = 0;
  int running = 0;  // pieces on a worker
};

struct stream_piece {
  streamed_pieces* run;
  int32_t k;
};

bool stream_piece_stops(void* context) {
  const stream_piece& piece = *static_cast<stream_piece*>(context);
  const std::lock_guard<std::mutex> lock(piece.run->mutex);
  return piece_stops(piece.run->work, piece.k);
}

void encode_stream_piece(void* argument) {
  const stream_piece& piece = *static_cast<stream_piece*>(argument);
  streamed_pieces& run = *piece.run;
  const render_result result =
      encode_piece(run.plan, run.work.pieces, piece.k, archive_source(run.source), fade_gains(*run.source.gains),
                   &run.work.encoded[static_cast<size_t>(piece.k)], {stream_piece_stops, count_progress, argument});
  const std::lock_guard<std::mutex> lock(run.mutex);
  piece_ended(run.work, piece.k, result);
  --run.running;
  run.changed.notify_all();
}

// Hands the pieces out, at most `pieces_held` at once, and joins each into
// `out` once those before it are; returns once every piece has ended.
render_result render_in_pieces(run_source& source, const track_plan& plan, output_sink& out, worker_pool& pool,
                               int32_t pieces_held) {
  streamed_pieces run{.source = source, .plan = plan};
  std::unique_lock<std::mutex> lock(run.mutex);
  start_piece_work(run.work, plan, out, false, &run.held);
  std::vector<stream_piece> pieces;
  for (int32_t k = 0; k < run.work.pieces.count; ++k) pieces.push_back({&run, k});
  const auto may_hand_out = [&] {
    return !run.work.ended && run.work.handed_out < run.work.pieces.count && run.held < pieces_held;
  };
  for (;;) {
    while (may_hand_out()) {
      const int32_t k = hand_out_piece(run.work);
      ++run.running;
      lock.unlock();
      submit(pool, {encode_stream_piece, &pieces[static_cast<size_t>(k)]});
      lock.lock();
    }
    if (join_ready(run.work, lock)) break;
    // Joining gave room for more pieces, or a piece may end meanwhile.
    if (!may_hand_out()) run.changed.wait(lock);
  }
  run.changed.wait(lock, [&] { return run.running == 0; });
  return run.work.result;
}

}  // namespace

bool write_stdout_file(run_source& source, track_plan& plan, bool replaygain, worker_pool& pool,
                       int32_t pieces_held) {
  print_line("Writing %s to standard output\n", plan.file_name.c_str());
  std::vector<byte_patch> patches;
  if (replaygain && !give_stream_loudness(source, plan, &patches)) return false;
  const sink_handle out = open_sink({write_to_stdout, nullptr, &patches, false});
  const render_result result =
      pieces_held > 0 && worth_pieces(plan)
          ? render_in_pieces(source, plan, *out, pool, pieces_held)
          : render_track(plan, archive_source(source), fade_gains(*source.gains), *out, {nullptr, count_progress, nullptr});
  tell_stream_failure(source, result, *out);
  return result.failed == failed_stream::none;
}

bool write_endless(run_source& source, const track_plan& plan) {
  print_line("Writing %s to standard output, the loop for ever\n", plan.file_name.c_str());
  std::vector<byte_patch> no_patches;
  const sink_handle out = open_sink({write_to_stdout, nullptr, &no_patches, false});
  const render_result result = render_endless_track(plan, archive_source(source), *out);
  if (result.failed == failed_stream::output && result.error == EPIPE) return true;
  tell_stream_failure(source, result, *out);
  return false;
}
