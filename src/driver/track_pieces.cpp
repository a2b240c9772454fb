#include "driver/track_pieces.h"

#include <cerrno>

using namespace loopcut;

namespace {

// A piece's state in `ready`: still being made, ended and holding its
// bytes, or released (joined, or dropped once the stream ended).
constexpr uint8_t MAKING = 0;
constexpr uint8_t HOLDING = 1;
constexpr uint8_t RELEASED = 2;

void release(piece_work& work, int32_t k) {
  work.encoded[static_cast<size_t>(k)] = {};
  work.ready[static_cast<size_t>(k)] = RELEASED;
  --*work.in_flight;
}

bool failed(render_result result) { return result.failed != failed_stream::none; }

// Completes the stream (when `result` is no failure) or gives up its join,
// and drops what was made for it and not joined. With the lock held, which
// it lets go while it writes.
void end_work(piece_work& work, render_result result, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  if (work.started) {
    const bool complete = !failed(result);
    if (!finish_join(work.join, complete && work.with_md5 ? work.digest : nullptr, complete) && complete) {
      result = {failed_stream::output, sink_error(*work.out)};
    }
  }
  lock.lock();
  for (int32_t k = work.joined; k < work.pieces.count; ++k) {
    if (work.ready[static_cast<size_t>(k)] == HOLDING) release(work, k);
  }
  work.result = result;
  work.ended = true;
  work.joining = false;
}

// Joins piece k, ready, to the stream, begun first where it is not yet; a
// piece that failed gives the sink its failure. The failure, if any.
render_result join_one(piece_work& work, int32_t k) {
  if (!work.started) {
    if (!start_join(*work.plan, work.pieces, *work.out, &work.join)) return {failed_stream::output, sink_error(*work.out)};
    work.started = true;
  }
  const render_result rendered = work.results[static_cast<size_t>(k)];
  const bool joined = join_piece(work.join, work.encoded[static_cast<size_t>(k)]);
  if (failed(rendered)) return rendered;
  return joined ? RENDER_OK : render_result{failed_stream::output, sink_error(*work.out)};
}

}  // namespace

bool worth_pieces(const track_plan& plan) { return plan_pieces(plan).count > 1; }

void start_piece_work(piece_work& work, const track_plan& plan, output_sink& out, bool seekable, int32_t* in_flight) {
  work.plan = &plan;
  work.pieces = plan_pieces(plan);
  work.out = &out;
  work.with_md5 = seekable;
  const auto count = static_cast<size_t>(work.pieces.count);
  work.encoded = std::vector<encoded_piece>(count);
  work.results = std::vector<render_result>(count, RENDER_OK);
  work.ready = std::vector<uint8_t>(count, MAKING);
  work.in_flight = in_flight;
}

int32_t piece_jobs(const piece_work& work) { return work.pieces.count + (work.with_md5 ? 1 : 0); }

int32_t hand_out_piece(piece_work& work) {
  ++*work.in_flight;
  return work.handed_out++;
}

bool piece_stops(const piece_work& work, int32_t k) {
  return work.ended || (work.failed_at >= 0 && (k < 0 || k > work.failed_at));
}

void piece_ended(piece_work& work, int32_t k, render_result result) {
  if (k < 0) {
    work.md5_done = true;
    work.md5_result = result;
    return;
  }
  work.results[static_cast<size_t>(k)] = result;
  if (failed(result) && (work.failed_at < 0 || k < work.failed_at)) work.failed_at = k;
  work.ready[static_cast<size_t>(k)] = HOLDING;
  if (work.ended) release(work, k);
}

bool join_ready(piece_work& work, std::unique_lock<std::mutex>& lock) {
  if (work.joining || work.ended) return false;
  work.joining = true;
  for (;;) {
    // An MD5 that stopped because a piece failed is no failure of its own:
    // the piece's is told, once the join reaches it.
    if (work.with_md5 && work.md5_done && failed(work.md5_result) && work.md5_result.error != ECANCELED) {
      end_work(work, work.md5_result, lock);
      return true;
    }
    const int32_t k = work.joined;
    if (k < work.pieces.count && work.ready[static_cast<size_t>(k)] == HOLDING) {
      lock.unlock();
      const render_result joined = join_one(work, k);
      lock.lock();
      ++work.joined;
      release(work, k);
      if (failed(joined)) {
        end_work(work, joined, lock);
        return true;
      }
      continue;
    }
    if (k == work.pieces.count && (!work.with_md5 || work.md5_done)) {
      end_work(work, RENDER_OK, lock);
      return true;
    }
    work.joining = false;
    return false;
  }
}
