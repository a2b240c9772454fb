#include "driver/scheduler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "driver/silence.h"
#include "driver/terminal.h"
#include "driver/track_file.h"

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
  int encoding = 0;  // of those, the tracks' encodings
  // Which file may begin, which is settled next, and what a failure
  // discards; its stop rules are the jobs' stop hooks.
  run_ledger ledger{};
  // Cleared once the system refuses to copy from the archive into the files.
  std::atomic<bool> copies{true};
  // The first measurement that failed (not one that stopped), which the
  // ledger tells unless a track had failed before it.
  render_result measure_failure = RENDER_OK;
};

// One track's two jobs: its file encoded, and, where the run tags the
// loudness, its audio measured on a worker that would otherwise wait.
struct track_job {
  schedule_state* run = nullptr;
  size_t place = 0;  // in the plan
  track_file file;
  sink_handle out;   // on the file, kept until it is settled, for the loudness
  render_result result = RENDER_OK;
  loudness_meter meter = {nullptr, 0};
  render_result measured = RENDER_OK;
  bool measure_done = false;  // guarded by the mutex
};

// The stop hooks, the ledger's rules: an encoding stops once an earlier
// track has failed (its file would not go in place) or a measurement; a
// measurement, once no file can go in place.
bool earlier_track_failed(void* context) {
  const track_job& job = *static_cast<track_job*>(context);
  const std::lock_guard<std::mutex> lock(job.run->mutex);
  return ledger_stops(job.run->ledger, static_cast<int32_t>(job.place));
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

// Encodes one track into its temporary file, and closes it unless its
// loudness is to be written later; on a worker, or on the run's thread where
// there are none.
void encode_track(void* argument) {
  track_job& job = *static_cast<track_job*>(argument);
  schedule_state& run = *job.run;
  job.out = open_sink({write_to_track, copy_to_track, &job, true});
  job.result = render_track(run.plan.tracks[job.place], archive_source(run.source), fade_gains(*run.source.gains),
                            *job.out, {earlier_track_failed, count_progress, &job});
  // Every track's sink is kept until its file is settled.
  sink_trim(*job.out);
  if (run.plan.tracks[job.place].encoding.loudness.empty()) close_track_file(job.file, job.result, *job.out);
  const std::lock_guard<std::mutex> lock(run.mutex);
  ledger_ended(run.ledger, static_cast<int32_t>(job.place), job.result.failed == failed_stream::none);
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

// The jobs of one run and what is yet to begin of them: the measurements in
// their order, the longest tracks first, so that the last to end are short
// ones.
struct run_jobs {
  std::vector<track_job> tracks;
  std::vector<size_t> measure_order;
  size_t measures_begun = 0;
  size_t measured = 0;  // the tracks, from the first, whose measurement is done
};

run_jobs jobs_of(schedule_state& run, bool measure) {
  run_jobs jobs;
  jobs.tracks = std::vector<track_job>(run.plan.tracks.size());
  for (size_t i = 0; i < jobs.tracks.size(); ++i) {
    jobs.tracks[i].run = &run;
    jobs.tracks[i].place = i;
    if (measure) jobs.measure_order.push_back(i);
  }
  std::stable_sort(jobs.measure_order.begin(), jobs.measure_order.end(), [&](size_t a, size_t b) {
    return run.plan.tracks[a].encoding.data_bytes > run.plan.tracks[b].encoding.data_bytes;
  });
  jobs.measured = measure ? 0 : jobs.tracks.size();
  return jobs;
}

// Creates the next file the ledger lets begin and prints its "Create" line;
// false, the file failed as its ledger records, where it cannot be created.
// With the lock held, which it lets go meanwhile.
bool create_next(schedule_state& run, track_job& job, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const std::string& path = run.plan.paths[job.place];
  print_line("Create %s ...\n", path.c_str());
  // Each planned file has a cleanup slot of its own: a split track has two.
  job.file = create_track_file(run.folder, run.plan.tracks[job.place].file_name, path, static_cast<int>(job.place));
  lock.lock();
  // Told when its turn to be settled comes; later files would fail alike.
  if (!job.file.open) ledger_ended(run.ledger, static_cast<int32_t>(job.place), false);
  return job.file.open;
}

// Hands out every job that may begin now, the measurements first where the
// run's own thread encodes; true where it began any. With the lock held.
bool begin_jobs(schedule_state& run, run_jobs& jobs, worker_pool& pool, schedule shape,
                std::unique_lock<std::mutex>& lock) {
  const int slots = shape.workers > 0 ? shape.workers : 1;
  const int all_slots = slots + shape.measurers;
  // This thread's own encoding would hold the measurements back.
  const bool measure_first = shape.workers == 0 && shape.measurers > 0;
  const auto hand_out = [&](void (*task)(void*), track_job& job) {
    ++run.running;
    if (task == encode_track) ++run.encoding;
    lock.unlock();
    if (shape.workers > 0 || (task == measure_on_worker && shape.measurers > 0)) {
      submit(pool, {task, &job});
    } else {
      task(&job);
    }
    lock.lock();
  };
  bool begun = false;
  for (;; begun = true) {
    const bool may_encode = run.encoding < slots && run.running < all_slots && ledger_may_begin(run.ledger);
    const bool may_measure = run.running < (measure_first && may_encode ? shape.measurers : all_slots) &&
                             jobs.measures_begun < jobs.measure_order.size() && ledger_album_wanted(run.ledger);
    if (may_measure && (measure_first || !may_encode)) {
      hand_out(measure_on_worker, jobs.tracks[jobs.measure_order[jobs.measures_begun++]]);
    } else if (may_encode) {
      track_job& job = jobs.tracks[static_cast<size_t>(ledger_begin(run.ledger))];
      if (create_next(run, job, lock)) hand_out(encode_track, job);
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
  run_jobs jobs = jobs_of(run, shape.measure);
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

schedule fit_schedule(int encoders, int measurers, int started, bool measure) {
  // Where the system gave fewer threads than asked, the tracks go to those
  // there are. The threads beside the encoders measure, once the gain table
  // is made (where the run's own thread writes the files, as many as were
  // planned for that).
  const int workers = encoders > 0 && started > 1 ? std::min(started, encoders) : 0;
  return {workers, !measure ? 0 : encoders > 0 ? started - workers : std::min(started, measurers), measure};
}

bool write_files(const run_plan& plan, run_source& source, const output_folder& folder, worker_pool& pool,
                 schedule shape) {
  schedule_state run{.plan = plan, .source = source, .folder = folder};
  return write_tracks(run, pool, shape) && (plan.playlist.path.empty() || write_playlist(folder, plan));
}
