#include "driver/scheduler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "driver/job_order.h"
#include "driver/silence.h"
#include "driver/terminal.h"
#include "driver/track_file.h"
#include "driver/track_pieces.h"

using namespace loopcut;

namespace {

struct track_job;

// What every job of the run shares: read-only but for the ledger, the jobs'
// counts and the measurement's failure, which the mutex guards.
struct schedule_state {
  const run_plan& plan;
  run_source& source;
  const output_folder& folder;
  std::mutex mutex{};
  std::condition_variable changed{};
  int running = 0;   // jobs handed to a worker (or run here) and not yet done
  int encoding = 0;  // of those, the tracks' encodings, whole or a piece or the MD5 at a time
  int32_t pieces_held = 0;  // pieces handed out and not yet joined or dropped
  // Which file may begin, which is settled next, and what a failure
  // discards; its stop rules are the jobs' stop hooks.
  run_ledger ledger{};
  // Cleared once the system refuses to copy from the archive into the files.
  std::atomic<bool> copies{true};
  // The first measurement that failed (not one that stopped), which the
  // ledger tells unless a track had failed before it.
  render_result measure_failure = RENDER_OK;
};

// One track's jobs: its file encoded, whole or in pieces (each piece and
// the MD5 a job), and, where the run tags the loudness, its audio measured
// on a worker that would otherwise wait.
struct track_job {
  schedule_state* run = nullptr;
  size_t place = 0;  // in the plan
  track_file file;
  sink_handle out;   // on the file, kept until it is settled, for the loudness
  render_result result = RENDER_OK;
  loudness_meter meter = {nullptr, 0};
  render_result measured = RENDER_OK;
  bool measure_done = false;  // guarded by the mutex
  bool in_pieces = false;
  piece_work pieces{};        // guarded by the mutex, where in pieces
};

// One job of the encoding: a track whole, one of its pieces, or its MD5.
constexpr int32_t WHOLE_TRACK = -2;
constexpr int32_t TRACK_MD5 = -1;
struct encode_job {
  track_job* track;
  int32_t piece;  // WHOLE_TRACK, TRACK_MD5, or the piece's place
};

// The stop hooks, the ledger's rules: an encoding stops once an earlier
// track has failed (its file would not go in place) or a measurement; a
// measurement, once no file can go in place.
bool earlier_track_failed(void* context) {
  const track_job& job = *static_cast<track_job*>(context);
  const std::lock_guard<std::mutex> lock(job.run->mutex);
  return ledger_stops(job.run->ledger, static_cast<int32_t>(job.place));
}

// A piece's, or the MD5's: also once a piece before it has failed.
bool piece_is_for_nothing(void* context) {
  const encode_job& job = *static_cast<encode_job*>(context);
  const track_job& track = *job.track;
  const std::lock_guard<std::mutex> lock(track.run->mutex);
  return ledger_stops(track.run->ledger, static_cast<int32_t>(track.place)) || piece_stops(track.pieces, job.piece);
}

bool measuring_stops(void* context) {
  schedule_state& run = *static_cast<track_job*>(context)->run;
  const std::lock_guard<std::mutex> lock(run.mutex);
  return !ledger_album_wanted(run.ledger);
}

int write_to_track(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  return write_to_track_file(&static_cast<track_job*>(context)->file, offset, bytes, n);
}

// The system's copy from the archive into the track's file, until it first
// refuses; afterwards the bytes are read and written.
int32_t copy_to_track(void* context, int64_t offset, int64_t archive_offset, int32_t n) {
  track_job& job = *static_cast<track_job*>(context);
  schedule_state& run = *job.run;
  if (!run.copies.load(std::memory_order_relaxed)) return 0;
  const file_copy copied = copy_to_file(run.source.archive, archive_offset, job.file.file, offset, n);
  if (copied.refused) run.copies.store(false, std::memory_order_relaxed);
  return copied.bytes;
}

// A track's file once its stream has ended: every track's sink is kept
// until its file is settled, and the file closed unless its loudness is to
// be written later. With the lock held, which it lets go meanwhile.
void end_track(schedule_state& run, track_job& job, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  sink_trim(*job.out);
  if (run.plan.tracks[job.place].encoding.loudness.empty()) close_track_file(job.file, job.result, *job.out);
  lock.lock();
  ledger_ended(run.ledger, static_cast<int32_t>(job.place), job.result.failed == failed_stream::none);
}

// Encodes one track whole into its temporary file; on a worker, or on the
// run's thread where there are none.
void encode_track(track_job& job, std::unique_lock<std::mutex>& lock) {
  schedule_state& run = *job.run;
  lock.unlock();
  job.out = open_sink({write_to_track, copy_to_track, &job, true});
  job.result = render_track(run.plan.tracks[job.place], archive_source(run.source), fade_gains(*run.source.gains),
                            *job.out, {earlier_track_failed, count_progress, &job});
  lock.lock();
  end_track(run, job, lock);
}

// Encodes one piece of a track, or its MD5, and joins what is ready; the
// track's file ends with the job that completes its stream or meets its
// failure.
void encode_track_piece(const encode_job& job, std::unique_lock<std::mutex>& lock) {
  track_job& track = *job.track;
  schedule_state& run = *track.run;
  piece_work& work = track.pieces;
  const track_plan& plan = run.plan.tracks[track.place];
  lock.unlock();
  const render_hooks hooks = {piece_is_for_nothing, job.piece == TRACK_MD5 ? nullptr : count_progress,
                              const_cast<encode_job*>(&job)};
  const render_result result =
      job.piece == TRACK_MD5
          ? track_audio_md5(plan, archive_source(run.source), fade_gains(*run.source.gains), work.digest, hooks)
          : encode_piece(plan, work.pieces, job.piece, archive_source(run.source), fade_gains(*run.source.gains),
                         &work.encoded[static_cast<size_t>(job.piece)], hooks);
  lock.lock();
  piece_ended(work, job.piece, result);
  if (join_ready(work, lock)) {
    track.result = work.result;
    end_track(run, track, lock);
  }
}

void encode(void* argument) {
  const encode_job& job = *static_cast<encode_job*>(argument);
  schedule_state& run = *job.track->run;
  std::unique_lock<std::mutex> lock(run.mutex);
  if (job.piece == WHOLE_TRACK) {
    encode_track(*job.track, lock);
  } else {
    encode_track_piece(job, lock);
  }
  --run.running;
  --run.encoding;
  run.changed.notify_all();
}

// Measures one track's loudness from the very frames its file gets, unless
// measuring has become pointless meanwhile.
void measure_on_worker(void* argument) {
  track_job& job = *static_cast<track_job*>(argument);
  schedule_state& run = *job.run;
  job.measured = measure_track(run.plan.tracks[job.place], archive_source(run.source), fade_gains(*run.source.gains),
                               &job.meter, {measuring_stops, count_progress, &job});
  // A measurement that stopped (ECANCELED) did not fail.
  const bool failed = job.measured.failed != failed_stream::none && job.measured.error != ECANCELED;
  const std::lock_guard<std::mutex> lock(run.mutex);
  if (failed && run.ledger.album == album_state::pending) {
    run.measure_failure = job.measured;
    ledger_album_failed(run.ledger);
  }
  job.measure_done = true;
  --run.running;
  run.changed.notify_all();
}

// The loudness tags of every track, from their measurements, all complete,
// and the album's.
std::vector<std::vector<tag>> loudness_tags_of(const schedule_state& run, const std::vector<track_job>& jobs) {
  std::vector<loudness_meter> meters;
  for (const track_job& job : jobs) meters.push_back(job.meter);
  const album_measurement album = measure_album(meters);
  if (album.silent) warn_of_silent_archive(run.source.archive_name);
  std::vector<std::vector<tag>> tags;
  // A silent track has no loudness to tag: its stand-ins are written as none.
  for (const loudness_meter& meter : meters) tags.push_back(track_loudness_tags(*run.plan.format, meter, album));
  return tags;
}

// Settles a file as the ledger says: puts it in place, its loudness tags
// written first where they waited for the album (`loudness`), tells its
// failure or the album's, or discards it. True where it went in place.
bool settle(schedule_state& run, std::vector<track_job>& jobs, ledger_step step,
            const std::vector<std::vector<tag>>& loudness) {
  if (step.step == settle_step::tell_album) {
    tell_measure_failure(run.source, run.measure_failure);
    return false;
  }
  track_job& job = jobs[static_cast<size_t>(step.file)];
  if (step.step == settle_step::discard) {
    discard_track_file(job.file);
    return false;
  }
  // A file kept open for its loudness tags.
  if (job.file.open) {
    if (step.step == settle_step::place && !loudness.empty() &&
        !write_loudness(run.plan.tracks[job.place], loudness[job.place], *job.out)) {
      job.result = {failed_stream::output, sink_error(*job.out)};
    }
    close_track_file(job.file, job.result, *job.out);
  }
  // A failure to tell is printed here, and its file removed.
  const bool placed = settle_track_file(job.file, run.source.archive_name);
  if (placed) progress_file_done(job.file.bytes);
  return placed;
}

// The jobs of one run and what is yet to begin of them: the encoding's in
// the order they are handed out, and the measurements in theirs, the
// longest tracks first, so that the last to end are short ones.
struct run_jobs {
  std::vector<track_job> tracks;
  std::vector<encode_job> encoding;
  size_t encodings_begun = 0;
  std::vector<size_t> measure_order;
  size_t measures_begun = 0;
  size_t measured = 0;  // the tracks, from the first, whose measurement is done
};

// The tracks' lengths, as their audio's bytes.
std::vector<int64_t> track_lengths(const run_plan& plan) {
  std::vector<int64_t> lengths;
  for (const track_plan& track : plan.tracks) lengths.push_back(track.encoding.data_bytes);
  return lengths;
}

// The encoding's jobs: with workers, a track that is worth pieces as its MD5
// and its pieces, handed out in track order (every piece is short, and the
// pieces of a track are joined as soon as those before them are); other
// tracks whole, in the order that ends the run soonest on the workers; one
// after another in track order on the run's own thread.
std::vector<encode_job> encoding_order(run_jobs& jobs, const run_plan& plan, schedule shape) {
  std::vector<encode_job> order;
  bool any_in_pieces = false;
  for (track_job& track : jobs.tracks) {
    // Where the memory held no piece beside the workers, every track is whole.
    track.in_pieces = shape.workers > 0 && shape.pieces_held > 0 && worth_pieces(plan.tracks[track.place]);
    any_in_pieces = any_in_pieces || track.in_pieces;
  }
  if (any_in_pieces) {
    for (track_job& track : jobs.tracks) {
      if (!track.in_pieces) {
        order.push_back({&track, WHOLE_TRACK});
        continue;
      }
      order.push_back({&track, TRACK_MD5});
      const int32_t pieces = plan_pieces(plan.tracks[track.place]).count;
      for (int32_t k = 0; k < pieces; ++k) order.push_back({&track, k});
    }
    return order;
  }
  const std::vector<int64_t> lengths = track_lengths(plan);
  const std::vector<int32_t> places =
      shape.workers > 0 ? job_order(lengths, shape.workers) : std::vector<int32_t>{};
  for (size_t i = 0; i < jobs.tracks.size(); ++i) {
    const size_t place = shape.workers > 0 ? static_cast<size_t>(places[i]) : i;
    order.push_back({&jobs.tracks[place], WHOLE_TRACK});
  }
  return order;
}

run_jobs jobs_of(schedule_state& run, schedule shape) {
  run_jobs jobs;
  jobs.tracks = std::vector<track_job>(run.plan.tracks.size());
  for (size_t i = 0; i < jobs.tracks.size(); ++i) {
    jobs.tracks[i].run = &run;
    jobs.tracks[i].place = i;
    if (shape.measure) jobs.measure_order.push_back(i);
  }
  std::stable_sort(jobs.measure_order.begin(), jobs.measure_order.end(), [&](size_t a, size_t b) {
    return run.plan.tracks[a].encoding.data_bytes > run.plan.tracks[b].encoding.data_bytes;
  });
  jobs.measured = shape.measure ? 0 : jobs.tracks.size();
  jobs.encoding = encoding_order(jobs, run.plan, shape);
  return jobs;
}

// Creates the next file the ledger lets begin and prints its "Create" line;
// a track in pieces gets its sink and its work. Where the file cannot be
// created, it failed, as its ledger records. With the lock held, which it
// lets go meanwhile.
void create_next(schedule_state& run, track_job& job, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const std::string& path = run.plan.paths[job.place];
  print_line("Create %s ...\n", path.c_str());
  // Each planned file has a cleanup slot of its own: a split track has two.
  job.file = create_track_file(run.folder, run.plan.tracks[job.place].file_name, path, static_cast<int>(job.place));
  if (job.file.open && job.in_pieces) job.out = open_sink({write_to_track, nullptr, &job, true});
  lock.lock();
  if (job.file.open && job.in_pieces) {
    start_piece_work(job.pieces, run.plan.tracks[job.place], *job.out, true, &run.pieces_held);
  }
  // Told when its turn to be settled comes; later files would fail alike.
  if (!job.file.open) ledger_ended(run.ledger, static_cast<int32_t>(job.place), false);
}

// The next encoding job that may go to a worker now, or nullptr. Files begin
// in track order, each created as the first job that needs it comes (so some
// ahead of their encoding, where whole tracks go longest first); a job whose
// file will never begin (after a failure) or has ended is passed over. A
// piece waits while as many are held as the memory allows. With the lock
// held, which it lets go meanwhile.
encode_job* next_encoding(schedule_state& run, run_jobs& jobs, schedule shape, std::unique_lock<std::mutex>& lock) {
  while (jobs.encodings_begun < jobs.encoding.size()) {
    encode_job& job = jobs.encoding[jobs.encodings_begun];
    const auto place = static_cast<int32_t>(job.track->place);
    if (place >= run.ledger.begun) {
      if (!ledger_may_begin(run.ledger)) {
        // Blocked for good by a failure, or waiting for a file to be settled.
        if (run.ledger.first_failure < 0 && run.ledger.album != album_state::failed) return nullptr;
        ++jobs.encodings_begun;
        continue;
      }
      create_next(run, jobs.tracks[static_cast<size_t>(ledger_begin(run.ledger))], lock);
      continue;
    }
    if (run.ledger.files[static_cast<size_t>(place)] != ledger_file::begun) {
      ++jobs.encodings_begun;
      continue;
    }
    if (job.piece >= 0 && run.pieces_held >= shape.pieces_held) return nullptr;
    return &job;
  }
  return nullptr;
}

// Hands out every job that may begin now, the measurements first where the
// run's own thread encodes; true where it began any. With the lock held.
bool begin_jobs(schedule_state& run, run_jobs& jobs, worker_pool& pool, schedule shape,
                std::unique_lock<std::mutex>& lock) {
  const int slots = shape.workers > 0 ? shape.workers : 1;
  const int all_slots = slots + shape.measurers;
  // This thread's own encoding would hold the measurements back.
  const bool measure_first = shape.workers == 0 && shape.measurers > 0;
  const auto hand_out = [&](pool_task task, bool on_pool) {
    ++run.running;
    lock.unlock();
    if (on_pool) {
      submit(pool, task);
    } else {
      task.run(task.argument);
    }
    lock.lock();
  };
  bool begun = false;
  for (;; begun = true) {
    encode_job* job = run.encoding < slots && run.running < all_slots ? next_encoding(run, jobs, shape, lock) : nullptr;
    const bool may_encode = job != nullptr;
    const bool may_measure = run.running < (measure_first && may_encode ? shape.measurers : all_slots) &&
                             jobs.measures_begun < jobs.measure_order.size() && ledger_album_wanted(run.ledger);
    if (may_measure && (measure_first || !may_encode)) {
      track_job& track = jobs.tracks[jobs.measure_order[jobs.measures_begun++]];
      hand_out({measure_on_worker, &track}, shape.workers > 0 || shape.measurers > 0);
    } else if (may_encode) {
      if (job->piece >= 0) hand_out_piece(job->track->pieces);
      ++jobs.encodings_begun;
      ++run.encoding;
      hand_out({encode, job}, shape.workers > 0);
    } else {
      return begun;
    }
  }
}

// Once every track is measured, the album's loudness and each track's tags;
// true where that came now. Measuring that no file needs any more stopped
// every measurement: none of them is complete then. With the lock held.
bool know_album(schedule_state& run, run_jobs& jobs, std::vector<std::vector<tag>>& loudness,
                std::unique_lock<std::mutex>& lock) {
  while (jobs.measured < jobs.tracks.size() && jobs.tracks[jobs.measured].measure_done) ++jobs.measured;
  if (run.ledger.album != album_state::pending || jobs.measured < jobs.tracks.size() ||
      !ledger_album_wanted(run.ledger)) {
    return false;
  }
  lock.unlock();
  loudness = loudness_tags_of(run, jobs.tracks);
  lock.lock();
  ledger_album_known(run.ledger);
  return true;
}

// Settles every file that the ledger says may be settled now; true where it
// settled any. With the lock held.
bool settle_files(schedule_state& run, run_jobs& jobs, const std::vector<std::vector<tag>>& loudness,
                  std::unique_lock<std::mutex>& lock) {
  bool settled = false;
  for (ledger_step step = ledger_next(run.ledger); step.step != settle_step::none; step = ledger_next(run.ledger)) {
    settled = true;
    lock.unlock();
    const bool placed = settle(run, jobs.tracks, step, loudness);
    lock.lock();
    if (step.step == settle_step::place) ledger_placed(run.ledger, step.file, placed);
  }
  return settled;
}

bool write_tracks(schedule_state& run, worker_pool& pool, schedule shape) {
  run_jobs jobs = jobs_of(run, shape);
  std::vector<std::vector<tag>> loudness;  // each track's tags, once every one is measured
  std::unique_lock<std::mutex> lock(run.mutex);
  // Without workers and without measuring, each file is put in place before
  // the next is begun, which the room check counts on.
  run.ledger = start_ledger(static_cast<int32_t>(jobs.tracks.size()), shape.workers == 0 && !shape.measure,
                            shape.measure);
  for (;;) {
    // Whether this round began or settled anything: if not, only a job's
    // end can change what may be done.
    const bool begun = begin_jobs(run, jobs, pool, shape, lock);
    const bool known = know_album(run, jobs, loudness, lock);
    const bool settled = settle_files(run, jobs, loudness, lock);
    if (run.running == 0 && ledger_done(run.ledger)) break;
    if (!begun && !known && !settled) run.changed.wait(lock);
  }
  for (track_job& job : jobs.tracks) free_meter(job.meter);
  return ledger_succeeded(run.ledger);
}

// Writes the playlist as it writes a track, whole or not at all, in the
// cleanup slot after the tracks' files.
bool write_playlist(const output_folder& folder, const run_plan& plan) {
  const planned_playlist& playlist = plan.playlist;
  print_line("Create %s ...\n", playlist.path.c_str());
  track_file file = create_track_file(folder, playlist.name, playlist.path, static_cast<int>(plan.tracks.size()));
  if (file.open) {
    const sink_handle out = open_sink({write_to_track_file, nullptr, &file, true});
    close_track_file(file, render_playlist(playlist.text, *out), *out);
  }
  return settle_track_file(file, "");
}

}  // namespace

schedule fit_schedule(int encoders, int measurers, int started, bool measure, int32_t pieces_held) {
  // Where the system gave fewer threads than asked, the tracks go to those
  // there are. The threads beside the encoders measure, once the gain table
  // is made (where the run's own thread writes the files, as many as were
  // planned for that).
  const int workers = encoders > 0 && started > 1 ? std::min(started, encoders) : 0;
  return {.workers = workers,
          .measurers = !measure ? 0 : encoders > 0 ? started - workers : std::min(started, measurers),
          .measure = measure,
          .pieces_held = pieces_held};
}

bool write_files(const run_plan& plan, run_source& source, const output_folder& folder, worker_pool& pool,
                 schedule shape) {
  schedule_state run{.plan = plan, .source = source, .folder = folder};
  return write_tracks(run, pool, shape) && (plan.playlist.path.empty() || write_playlist(folder, plan));
}
