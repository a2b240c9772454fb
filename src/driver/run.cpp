#include "driver/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "driver/console.h"
#include "driver/cover_file.h"
#include "driver/listing.h"
#include "driver/options.h"
#include "driver/out_of_memory.h"
#include "driver/progress.h"
#include "driver/run_memory.h"
#include "driver/run_plan.h"
#include "driver/run_stream.h"
#include "driver/silence.h"
#include "driver/track_file.h"
#include "driver/worker_pool.h"
#include "platform/files.h"

using namespace loopcut;

namespace {

// The fade's table of gains, made in slices by whichever thread claims
// each: the pool's, and any track that reaches its first faded frame before
// the table is whole, which makes the slices nobody has claimed yet and then
// waits only for those being made. So no thread ever waits for work that
// waits in the pool's queue, whatever the queue's order.
constexpr int32_t GAIN_SLICE_FRAMES = 1 << 16;
struct gain_work {
  double* table = nullptr;
  int32_t frames = 0;
  int32_t pattern = 0;
  int32_t slices = 0;
  std::atomic<int32_t> claimed{0};
  int32_t made = 0;  // guarded by the run's mutex
};

// What every track of the run shares: read-only but for the ledger, the
// gains' progress and the jobs' state, which the mutex guards.
struct run_state {
  const run_plan& plan;
  const run_options& options;
  input_file archive;
  const char* archive_name;  // as given, for messages
  std::span<const double> gains;
  std::mutex mutex{};
  std::condition_variable changed{};
  int running = 0;   // jobs handed to a worker (or run here) and not yet done
  int encoding = 0;  // of those, the tracks' encodings
  // Which file may begin, which is settled next, and what a failure
  // discards; its stop rules are the jobs' stop hooks.
  run_ledger ledger{};
  // Cleared once the system refuses to copy from the archive into the files.
  std::atomic<bool> copies{true};
  gain_work gain{};
  output_folder folder = {-1, ""};  // open once the folder is made
  // The first measurement that failed (not one that stopped), which the
  // ledger tells unless a track had failed before it.
  render_result measure_failure = RENDER_OK;
};

// One track's two jobs: its file encoded, and, where the run tags the
// loudness, its audio measured on a worker that would otherwise wait.
struct track_job {
  run_state* run = nullptr;
  size_t place = 0;  // in the plan
  track_file file;
  sink_handle out;   // on the file, kept until it is settled, for the loudness
  render_result result = RENDER_OK;
  loudness_meter meter = {nullptr, 0};
  render_result measured = RENDER_OK;
  bool measure_done = false;  // guarded by the run's mutex
};

int read_archive(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  return read_at(static_cast<const run_state*>(context)->archive, offset, buffer, n);
}

// Makes slices of the gain table until none is left to claim.
void make_gain_slices(run_state& run) {
  gain_work& gain = run.gain;
  int32_t made = 0;
  for (int32_t slice = gain.claimed++; slice < gain.slices; slice = gain.claimed++) {
    const int32_t first = slice * GAIN_SLICE_FRAMES;
    fill_fade_gains(gain.pattern, gain.frames, first, std::min(GAIN_SLICE_FRAMES, gain.frames - first),
                    gain.table + first);
    ++made;
  }
  if (made == 0) return;
  const std::lock_guard<std::mutex> lock(run.mutex);
  gain.made += made;
  if (gain.made == gain.slices) run.changed.notify_all();
}

void make_gains_on_worker(void* argument) { make_gain_slices(*static_cast<run_state*>(argument)); }

// Before a track's first faded frame: the table whole, helping to make it.
void await_gains(void* context) {
  run_state& run = *static_cast<run_state*>(context);
  make_gain_slices(run);
  std::unique_lock<std::mutex> lock(run.mutex);
  run.changed.wait(lock, [&] { return run.gain.made == run.gain.slices; });
}

// The archive as every track of the run reads it.
audio_source archive_source(run_state& run) { return {read_archive, &run, await_gains}; }

// Threads that make the gain table where the tracks have none: a WAV run
// copies its unfaded ranges meanwhile and waits only before its first faded
// frame. A 30 s table is some 20 ms of work, worth a few threads, not more.
constexpr int GAIN_WORKERS = 4;
int gain_workers(int track_workers, int32_t window_frames, int cores) {
  if (track_workers > 0 || window_frames == 0) return 0;
  return std::clamp(cores - 1, 0, GAIN_WORKERS);
}

// Has up to `helpers` of the pool's threads make the gain table, ahead of any
// track; with no threads, here and now.
void make_gains(run_state& run, worker_pool& pool, double* table, int helpers) {
  gain_work& gain = run.gain;
  gain.table = table;
  gain.frames = static_cast<int32_t>(run.gains.size());
  gain.pattern = run.options.fade_pattern;
  gain.slices = (gain.frames + GAIN_SLICE_FRAMES - 1) / GAIN_SLICE_FRAMES;
  for (int i = 0; i < std::max(helpers, 1) && gain.slices > 0; ++i) submit(pool, {make_gains_on_worker, &run});
}

// The stop hooks, the ledger's rules: an encoding stops once an earlier
// track has failed (its file would not go in place) or a measurement; a
// measurement, once no file can go in place.
bool earlier_track_failed(void* context) {
  const track_job& job = *static_cast<track_job*>(context);
  const std::lock_guard<std::mutex> lock(job.run->mutex);
  return ledger_stops(job.run->ledger, static_cast<int32_t>(job.place));
}

bool measuring_stops(void* context) {
  run_state& run = *static_cast<track_job*>(context)->run;
  const std::lock_guard<std::mutex> lock(run.mutex);
  return !ledger_album_wanted(run.ledger);
}

void count_progress(void*, int64_t bytes) { progress_add(bytes); }

int write_to_track(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  return write_to_track_file(&static_cast<track_job*>(context)->file, offset, bytes, n);
}

// The system's copy from the archive into the track's file, until it first
// refuses; afterwards the bytes are read and written.
int32_t copy_to_track(void* context, int64_t offset, int64_t archive_offset, int32_t n) {
  track_job& job = *static_cast<track_job*>(context);
  run_state& run = *job.run;
  if (!run.copies.load(std::memory_order_relaxed)) return 0;
  const file_copy copied = copy_to_file(run.archive, archive_offset, job.file.file, offset, n);
  if (copied.refused) run.copies.store(false, std::memory_order_relaxed);
  return copied.bytes;
}

// Encodes one track into its temporary file, and closes it unless its
// loudness is to be written later; on a worker, or on the run's thread where
// there are none.
void encode_track(void* argument) {
  track_job& job = *static_cast<track_job*>(argument);
  run_state& run = *job.run;
  job.out = open_sink({write_to_track, copy_to_track, &job, true});
  job.result = render_track(run.plan.tracks[job.place], archive_source(run), run.gains, *job.out,
                            {earlier_track_failed, count_progress, &job});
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
  run_state& run = *job.run;
  job.measured = measure_track(run.plan.tracks[job.place], archive_source(run), run.gains, &job.meter,
                               {measuring_stops, count_progress, &job});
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

// Says why a track could not be measured: the archive, or the meter's memory.
void tell_measure_failure(const run_state& run, render_result measured) {
  if (measured.failed == failed_stream::archive) {
    print_failure("cannot read %s: %s\n", run.archive_name, error_text(measured.error));
  } else {
    say_out_of_memory();
  }
}

// The loudness tags of every track, from their measurements, all complete,
// and the album's.
std::vector<std::vector<tag>> loudness_tags_of(const run_state& run, const std::vector<track_job>& jobs) {
  std::vector<loudness_meter> meters;
  for (const track_job& job : jobs) meters.push_back(job.meter);
  const album_measurement album = measure_album(meters);
  if (album.silent) warn_of_silent_archive(run.archive_name);
  std::vector<std::vector<tag>> tags;
  // A silent track has no loudness to tag: its stand-ins are written as none.
  for (const loudness_meter& meter : meters) tags.push_back(track_loudness_tags(*run.plan.format, meter, album));
  return tags;
}

// Settles a file as the ledger says: puts it in place, its loudness tags
// written first where they waited for the album (`loudness`), tells its
// failure or the album's, or discards it. True where it went in place.
bool settle(run_state& run, std::vector<track_job>& jobs, ledger_step step,
            const std::vector<std::vector<tag>>& loudness) {
  if (step.step == settle_step::tell_album) {
    tell_measure_failure(run, run.measure_failure);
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
  const bool placed = settle_track_file(job.file, run.archive_name);
  if (placed) progress_file_done(job.file.bytes);
  return placed;
}

// The measurements that may start, the longest tracks first, so that the
// last to end are short ones.
struct next_measures {
  std::vector<size_t> order;
  size_t begun = 0;
};

// Writes the planned tracks: each one's file created and its "Create" line
// printed in track order as its encoding begins, whenever a worker is free
// (up to `workers` at once; with none, one after another on this thread);
// each settled as the run's ledger says: in track order once it is done,
// and, where the run measures the loudness, once every track is measured
// and its tags are written. The measurements, the longest first, take
// `measurers` workers more from the start, so that the longest are done
// before the encoding ends, and every worker that no encoding wants; where
// this thread encodes, they are handed out before each of its tracks. Once
// no file can go in place, the measuring stops and the failure is told at
// once. True when every file is in place.
bool write_tracks(run_state& run, worker_pool& pool, int workers, int measurers, bool measure) {
  const size_t count = run.plan.tracks.size();
  std::vector<track_job> jobs(count);
  next_measures next;
  for (size_t i = 0; i < count; ++i) {
    jobs[i].run = &run;
    jobs[i].place = i;
    if (measure) next.order.push_back(i);
  }
  std::stable_sort(next.order.begin(), next.order.end(), [&](size_t a, size_t b) {
    return run.plan.tracks[a].encoding.data_bytes > run.plan.tracks[b].encoding.data_bytes;
  });
  const int slots = workers > 0 ? workers : 1;
  const int all_slots = slots + measurers;
  // This thread's own encoding would hold the measurements back.
  const bool measure_first = workers == 0 && measurers > 0;
  size_t measured = measure ? 0 : count;
  std::vector<std::vector<tag>> loudness;  // each track's tags, once every one is measured
  const auto hand_out = [&](void (*task)(void*), track_job& job, std::unique_lock<std::mutex>& lock) {
    ++run.running;
    if (task == encode_track) ++run.encoding;
    lock.unlock();
    if (workers > 0 || (task == measure_on_worker && measurers > 0)) {
      submit(pool, {task, &job});
    } else {
      task(&job);
    }
    lock.lock();
  };
  std::unique_lock<std::mutex> lock(run.mutex);
  // Without workers and without measuring, each file is put in place before
  // the next is begun, which the room check counts on.
  run.ledger = start_ledger(static_cast<int32_t>(count), workers == 0 && !measure, measure);
  for (;;) {
    // Whether this round began or settled anything: if not, only a job's
    // end can change what may be done.
    bool progressed = false;
    for (;;) {
      const bool may_encode = run.encoding < slots && run.running < all_slots && ledger_may_begin(run.ledger);
      const bool may_measure = run.running < (measure_first && may_encode ? measurers : all_slots) &&
                               next.begun < next.order.size() && ledger_album_wanted(run.ledger);
      if (may_measure && (measure_first || !may_encode)) {
        progressed = true;
        hand_out(measure_on_worker, jobs[next.order[next.begun++]], lock);
      } else if (may_encode) {
        track_job& job = jobs[static_cast<size_t>(ledger_begin(run.ledger))];
        lock.unlock();
        const std::string& path = run.plan.paths[job.place];
        print_line("Create %s ...\n", path.c_str());
        // Each planned file has a cleanup slot of its own: a split track has two.
        job.file = create_track_file(run.folder, run.plan.tracks[job.place].file_name, path,
                                     static_cast<int>(job.place));
        lock.lock();
        progressed = true;
        if (!job.file.open) {
          // Told when its turn to be settled comes; later files would fail alike.
          ledger_ended(run.ledger, static_cast<int32_t>(job.place), false);
          continue;
        }
        hand_out(encode_track, job, lock);
      } else {
        break;
      }
    }
    while (measured < count && jobs[measured].measure_done) ++measured;
    // Measuring that no file needs any more stopped every measurement: none
    // of them is complete then.
    if (run.ledger.album == album_state::pending && measured == count && ledger_album_wanted(run.ledger)) {
      lock.unlock();
      loudness = loudness_tags_of(run, jobs);
      lock.lock();
      ledger_album_known(run.ledger);
      progressed = true;
    }
    for (ledger_step step = ledger_next(run.ledger); step.step != settle_step::none; step = ledger_next(run.ledger)) {
      progressed = true;
      lock.unlock();
      const bool placed = settle(run, jobs, step, loudness);
      lock.lock();
      if (step.step == settle_step::place) ledger_placed(run.ledger, step.file, placed);
    }
    if (run.running == 0 && ledger_done(run.ledger)) break;
    if (!progressed) run.changed.wait(lock);
  }
  for (track_job& job : jobs) free_meter(job.meter);
  return ledger_succeeded(run.ledger);
}

// Says why the stream on standard output stopped short: the archive, or
// standard output itself.
void tell_stream_failure(const run_state& run, render_result result, const output_sink& out) {
  if (result.failed == failed_stream::archive) {
    print_failure("cannot read %s: %s\n", run.archive_name, error_text(result.error));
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

// The run's one file on standard output, as a stream that never goes back:
// its loudness, where it is tagged, measured first (the album is the track),
// and written as the file has it, over the stand-ins (run_stream.h); in a
// format whose stream is not its file, in place of them. True when all of it
// was written.
bool write_stdout_file(run_state& run, track_plan& plan, bool replaygain) {
  print_line("Writing %s to standard output\n", plan.file_name.c_str());
  std::vector<byte_patch> patches;
  if (replaygain) {
    loudness_meter meter = {nullptr, 0};
    const render_result measured = measure_track(plan, archive_source(run), run.gains, &meter, {nullptr, count_progress, nullptr});
    const char* refused = nullptr;
    if (measured.failed != failed_stream::none) {
      tell_measure_failure(run, measured);
    } else {
      // The album is the track alone.
      std::vector<tag> loudness = track_loudness_tags(*plan.format, meter, measure_album({&meter, 1}));
      if (!describe_format(*plan.format).stream_is_file) {
        plan.encoding.loudness = std::move(loudness);
      } else if (!loudness_patches(plan, loudness, &patches, &refused)) {
        print_failure("cannot write standard output: %s\n", refused);
      }
    }
    free_meter(meter);
    if (measured.failed != failed_stream::none || refused != nullptr) return false;
  }
  const sink_handle out = open_sink({write_to_stdout, nullptr, &patches, false});
  const render_result result = render_track(plan, archive_source(run), run.gains, *out, {nullptr, count_progress, nullptr});
  tell_stream_failure(run, result, *out);
  return result.failed == failed_stream::none;
}

// The intro, then the loop for ever, until the reader goes away, which ends
// the run as done: a WAV stream's header gives no length.
bool write_endless(run_state& run, const track_plan& plan) {
  print_line("Writing %s to standard output, the loop for ever\n", plan.file_name.c_str());
  std::vector<byte_patch> no_patches;
  const sink_handle out = open_sink({write_to_stdout, nullptr, &no_patches, false});
  const render_result result = render_endless_track(plan, archive_source(run), *out);
  if (result.failed == failed_stream::output && result.error == EPIPE) return true;
  tell_stream_failure(run, result, *out);
  return false;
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

// Opens the archive, or says why not: missing, or there but unreadable.
bool open_archive(const char* path, input_file* archive) {
  const int error = open_input_file(path, archive);
  if (error == 0) return true;
  if (error == ENOENT || error == ENOTDIR) {
    print_failure("%s not found.\n", path);
  } else {
    print_failure("cannot read %s: %s\n", path, error_text(error));
  }
  return false;
}

// Refuses an archive that ends before the furthest byte the planned tracks
// read, before any file is created.
bool archive_long_enough(input_file archive, const char* path, const run_plan& plan) {
  int32_t needed = 0;
  for (const track_plan& track : plan.tracks) {
    needed = std::max(needed, catalogue_track(track.index).loop_end);
  }
  const int64_t length = input_file_length(archive);
  if (length < 0) {
    print_failure("cannot read %s: %s\n", path, error_text(errno_or_eio()));
    return false;
  }
  if (length < needed) {
    print_failure("%s is too short: %lld bytes, %lld needed\n", path, static_cast<long long>(length),
                  static_cast<long long>(needed));
    return false;
  }
  return true;
}

// Refuses a run whose file would take the archive's own name: the archive
// would be gone once the file is in place.
bool outputs_apart_from_archive(input_file archive, const run_plan& plan) {
  std::vector<std::string> paths = plan.paths;
  if (!plan.playlist.path.empty()) paths.push_back(plan.playlist.path);
  for (const std::string& path : paths) {
    if (is_same_file(archive, path.c_str())) {
      print_failure("cannot create %s: it is the archive\n", path.c_str());
      return false;
    }
  }
  return true;
}

// Refuses a stream into the archive itself (`1<>music.dat`, `>>music.dat`):
// it would overwrite, or grow, what the run reads.
bool stdout_apart_from_archive(input_file archive) {
  if (!is_standard_output(archive)) return true;
  print_failure("cannot write standard output: it is the archive\n");
  return false;
}

std::filesystem::path utf8_path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The output folder, or the nearest folder above it that exists: where the
// files' room is to be found before the folder is made.
std::string nearest_existing_folder(const std::string& dir) {
  std::filesystem::path folder = utf8_path(dir);
  while (!folder.empty() && !is_directory(reinterpret_cast<const char*>(folder.u8string().c_str()))) {
    folder = folder.has_relative_path() ? folder.parent_path() : std::filesystem::path();
  }
  if (folder.empty()) return ".";
  const std::u8string text = folder.u8string();
  return std::string(text.begin(), text.end());
}

// Whether a failure to make a folder or a file is only the want of room,
// which the room check words better.
bool for_want_of_room(std::error_code error) {
#ifdef EDQUOT
  if (error == std::error_code(EDQUOT, std::generic_category())) return true;
#endif
  return error == std::errc::no_space_on_device;
}

// Why no file could go into the output folder, found out by trying and
// leaving nothing behind: the first of its folders that is missing made and
// removed again, or, where it exists, a file created in it and removed. ""
// where that works, or fails only for want of room.
std::string unusable_folder(const std::string& dir) {
  std::filesystem::path folder = utf8_path(dir.empty() ? "." : dir);
  std::filesystem::path missing;
  std::error_code error;
  while (!folder.empty() && !std::filesystem::exists(folder, error)) {
    missing = folder;
    folder = folder.has_relative_path() ? folder.parent_path() : std::filesystem::path();
  }
  if (!missing.empty()) {
    if (std::filesystem::create_directory(missing, error)) {
      std::filesystem::remove(missing, error);
      return "";
    }
    return for_want_of_room(error) ? "" : "cannot create " + dir + ": " + error.message() + "\n";
  }
  char name[32];
  std::snprintf(name, sizeof name, ".loopcut-%08x.part", static_cast<unsigned>(random_bits()));
  output_folder opened;
  int created = open_output_folder(dir.c_str(), &opened);
  if (created == 0) {
    output_file file;
    created = create_new_file(opened, name, &file);
    if (created == 0) {
      close_output_file(file);
      remove_file(opened, name);
    }
    close_output_folder(opened);
  }
  // A name that is taken is someone else's file: the folder takes files.
  if (created == 0 || created == EEXIST || for_want_of_room(std::error_code(created, std::generic_category()))) {
    return "";
  }
  return "cannot write into " + (dir.empty() ? std::string("the current folder") : dir) + ": " +
         error_text(created) + "\n";
}

// Refuses a run whose files cannot all fit, before any is created (or any
// folder made). Goes ahead when the free space cannot be found out. A folder
// that cannot be made or written has no room for anything: that is said
// instead.
bool room_for_files(const command_line& line, const run_plan& plan, bool one_at_a_time) {
  disk_space space;
  if (!query_disk_space(nearest_existing_folder(line.output_dir).c_str(), &space)) return true;
  std::vector<int64_t> freed;
  for (const std::string& path : plan.paths) freed.push_back(room_freed_by_replacing(path.c_str()));
  const int64_t peak = room_needed(plan, freed, space.block_bytes, one_at_a_time);
  if (peak <= space.free_bytes) return true;
  const std::string unusable = unusable_folder(line.output_dir);
  if (!unusable.empty()) {
    print_failure("%s", unusable.c_str());
    return false;
  }
  print_failure("not enough space in %s: %.1f MB needed, %.1f MB free\n",
                line.output_dir.empty() ? "the current folder" : line.output_dir.c_str(),
                static_cast<double>(peak) / 1e6, static_cast<double>(space.free_bytes) / 1e6);
  return false;
}

// The threads a run starts.
struct run_threads {
  int encoders;   // 0: the run's own thread writes every track; -1: none fit
  int measurers;  // beside the encoders (or the run's own thread), measuring the loudness
  int helpers;    // with no encoders, making the fade's table of gains
};

// The threads that the memory holds (see run_memory.h), beside what the run
// is yet to take whatever its threads: the fade's table of gains and a
// loudness meter for each track, held to the run's end. Says "out of
// memory" where not even one encoder fits.
run_threads threads_in_memory(const run_plan& plan, const command_line& line, int cores) {
  int64_t held = fade_window_frames(line.options) * int64_t{sizeof(double)};
  if (line.output.replaygain) {
    for (const track_plan& track : plan.tracks) held += meter_bytes(track.encoding.data_bytes / BYTES_PER_FRAME);
  }
  int64_t room = memory_room();
  if (room >= 0) room = std::max<int64_t>(room - held, 0);
  const int64_t per_encoder = encoder_memory(plan);
  const int64_t per_thread = worker_thread_memory();
  run_threads threads{workers_that_fit(planned_workers(plan, line.jobs, cores), room, per_encoder, per_thread), 0, 0};
  if (threads.encoders < 0) {
    say_out_of_memory();
    return threads;
  }
  const int64_t left = room_beside_workers(threads.encoders, room, per_encoder, per_thread);
  // Where the loudness is measured beside the encoding, a few workers
  // more: the OS shares the cores among them all, and the longest
  // measurements are done by the time the last tracks' encoding ends.
  // Where the run's own thread writes every file (WAV's copies, or one
  // track), the measuring is most of the work: a thread for each core
  // beside it (or each job that --jobs gives), one track each at most.
  if (line.output.replaygain && threads.encoders > 0) {
    threads.measurers = threads_that_fit(std::max(1, threads.encoders / 8), left, per_thread + CHUNK_BYTES);
  } else if (line.output.replaygain && !line.to_stdout) {
    const int beside = std::min((line.jobs > 0 ? line.jobs : cores) - 1, static_cast<int>(plan.tracks.size()));
    threads.measurers = threads_that_fit(std::max(beside, 0), left, per_thread + CHUNK_BYTES);
  }
  threads.helpers =
      threads_that_fit(gain_workers(threads.encoders, fade_window_frames(line.options), cores), left, per_thread);
  return threads;
}

// Makes the output folder and its parents where they are missing, and opens
// it: every file of the run is made, renamed and removed in it, wherever it
// goes meanwhile.
bool make_output_dir(const std::string& dir, output_folder* folder) {
  std::error_code error;
  if (!dir.empty()) std::filesystem::create_directories(utf8_path(dir), error);
  if (error) {
    print_failure("cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    return false;
  }
  const int opened = open_output_folder(dir.c_str(), folder);
  if (opened == 0) return true;
  print_failure("cannot create %s: %s\n", dir.empty() ? "." : dir.c_str(), error_text(opened));
  return false;
}

}  // namespace

void print_summary_line(const command_line& line) {
  const run_options& options = line.options;
  const track_range tracks = selected_tracks(options);
  if (line.length.empty()) {
    print_line("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end, options.repeat,
               options.fade, options.fade_pattern);
  } else {
    print_line("track=%d-%d , length=%s , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end,
               line.length.c_str(), options.fade, options.fade_pattern);
    warn_of_short_length(line);
  }
}

int run_tracks(const command_line& line) {
  const run_options& options = line.options;
  print_summary_line(line);
  report_write_signals_as_errors();

  const char* archive_name = line.archive.c_str();
  input_file archive;
  if (!open_archive(archive_name, &archive)) return EXIT_RUN_FAILED;
  cover_handle cover;
  if (!line.cover.empty() && !load_cover(line.cover, &cover)) {
    close_input_file(archive);
    return EXIT_RUN_FAILED;
  }
  run_plan plan = plan_run(line, cover.get());
  const int cores = available_cores();
  const bool replaygain = line.output.replaygain;
  bool ok = archive_long_enough(archive, archive_name, plan) &&
            (line.to_stdout ? stdout_apart_from_archive(archive) : outputs_apart_from_archive(archive, plan));
  const run_threads threads = ok ? threads_in_memory(plan, line, cores) : run_threads{0, 0, 0};
  const int planned = threads.encoders;
  // Files go into place one at a time as they are written, unless several
  // are written at once, or their loudness tags wait for the album's.
  ok = ok && planned >= 0 && (line.to_stdout || room_for_files(line, plan, planned == 0 && !replaygain));
  if (ok) {
    // The run has one fade curve and one window length: one table serves
    // every track.
    const fade_gain_table table = fade_gain_storage(fade_window_frames(options));
    run_state run{.plan = plan, .options = options, .archive = archive, .archive_name = archive_name, .gains = table};
    worker_pool pool;
    const int started =
        start_workers(pool, planned > 0 ? planned + threads.measurers : std::max(threads.helpers, threads.measurers));
    // Where the system gave fewer threads than asked, the tracks go to those
    // there are; one is the run's own thread's work. The threads beside
    // the encoders measure, once the gain table is made (where the run's
    // own thread writes the files, as many as were planned for that).
    const int workers = planned > 0 && started > 1 ? std::min(started, planned) : 0;
    const int measurers = !replaygain ? 0 : planned > 0 ? started - workers : std::min(started, threads.measurers);
    make_gains(run, pool, table.gains.get(), std::min(started, GAIN_WORKERS));
    int64_t audio_bytes = 0;
    for (const track_plan& track : plan.tracks) audio_bytes += track.encoding.data_bytes;
    // The loudness is measured beside the encoding, on workers that would
    // otherwise wait, over the same frames again.
    progress_begin(static_cast<int32_t>(plan.tracks.size()), replaygain ? 2 * audio_bytes : audio_bytes,
                   line.quiet);
    // A run that measures tells of silence from the measured peaks, once it has them.
    if (!replaygain && archive_is_silent(archive_source(run), selected_tracks(options))) {
      warn_of_silent_archive(archive_name);
    }
    bool opened = false;
    if (line.endless) {
      ok = write_endless(run, plan.tracks.front());
    } else if (line.to_stdout) {
      ok = write_stdout_file(run, plan.tracks.front(), replaygain);
    } else {
      opened = make_output_dir(line.output_dir, &run.folder);
      ok = opened && write_tracks(run, pool, workers, measurers, replaygain) &&
           (plan.playlist.path.empty() || write_playlist(run.folder, plan));
    }
    progress_end();
    stop_workers(pool);
    if (opened) close_output_folder(run.folder);
  }
  close_input_file(archive);
  return ok ? EXIT_DONE : EXIT_RUN_FAILED;
}
