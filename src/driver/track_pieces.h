// One track's file made in pieces (the core's plan_pieces) by the run's
// workers: any worker encodes any piece and the track's MD5, and whichever
// ends a piece that completes a run of them from the first not yet joined
// joins what is ready, in order, into the file's sink, and completes the
// stream once every piece is joined and the MD5 is known. Plain data that
// its front end guards with one lock, which the calls here take held and
// let go only while they write.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/loopcut_core.h"

struct piece_work {
  const loopcut::track_plan* plan = nullptr;
  loopcut::piece_plan pieces{};
  loopcut::output_sink* out = nullptr;  // where the stream is joined
  bool with_md5 = false;                // the sink can seek: its stream info holds the audio's MD5
  std::vector<loopcut::encoded_piece> encoded;
  std::vector<loopcut::render_result> results;  // each piece's render, once it ended
  std::vector<uint8_t> ready;                   // piece k has ended, either way
  int32_t handed_out = 0;   // pieces given to workers, from the first
  int32_t joined = 0;       // pieces joined, from the first
  int32_t failed_at = -1;   // the first piece, by its place, whose render failed
  bool md5_done = false;
  loopcut::render_result md5_result = loopcut::RENDER_OK;
  unsigned char digest[loopcut::MD5_BYTES] = {};
  bool joining = false;  // a thread is joining: no other begins to
  bool started = false;  // the stream's start is written
  loopcut::piece_join join{};  // only the joining thread touches it
  bool ended = false;    // complete, or failed: nothing more is joined
  loopcut::render_result result = loopcut::RENDER_OK;  // how it ended
  // Pieces handed out and not yet joined or dropped, of every track of the
  // run: what the encoded bytes held in memory come to.
  int32_t* in_flight = nullptr;
};

// Whether `plan`'s track is worth pieces: its format has them and the
// track more than one.
bool worth_pieces(const loopcut::track_plan& plan);

// The work of `plan`'s track in pieces, joined into `out`, with the MD5
// where `out` can seek (`seekable`). `in_flight` is the run's count of
// pieces held.
void start_piece_work(piece_work& work, const loopcut::track_plan& plan, loopcut::output_sink& out, bool seekable,
                      int32_t* in_flight);

// The jobs it has: each piece, and the MD5 where the stream holds it.
int32_t piece_jobs(const piece_work& work);

// Hands out the next piece (its place), counted in flight.
int32_t hand_out_piece(piece_work& work);

// Whether piece k is work for nothing: a piece before it has failed.
bool piece_stops(const piece_work& work, int32_t k);

// Piece k's render ended with `result`, or the MD5's (k < 0).
void piece_ended(piece_work& work, int32_t k, loopcut::render_result result);

// Joins every piece that is ready in order, and completes the stream once
// all are joined and the MD5 is known; after a failure, gives up the join.
// With the lock held, which it lets go while it writes. True where this call
// ended the stream (`result` says how); false where another thread is
// joining, or the stream waits for more, or ended before.
bool join_ready(piece_work& work, std::unique_lock<std::mutex>& lock);
