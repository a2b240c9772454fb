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
#include <vector>

#include "catalogue/track_table.h"
#include "driver/console.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "driver/run_plan.h"
#include "driver/track_file.h"
#include "driver/worker_pool.h"
#include "platform/files.h"
#include "render/track_renderer.h"

namespace {

// What every track of the run shares: read-only but for the failure mark and
// the jobs' `done`, which the mutex guards.
struct run_state {
  const run_plan& plan;
  const run_options& options;
  input_file archive;
  const char* archive_name;  // as given, for messages
  std::span<const double> gains;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;  // tracks handed to a worker and not yet done
  // The first track, by its place in the plan, that failed: the tracks after
  // it are not put in place, so their encoding stops.
  std::atomic<size_t> first_failure{SIZE_MAX};
  // Cleared once the system refuses to copy from the archive into the files.
  std::atomic<bool> copies{true};
};

struct track_job {
  run_state* run = nullptr;
  size_t place = 0;  // in the plan
  track_file file;
  void* encoder = nullptr;
  bool done = false;  // guarded by the run's mutex
};

void mark_failure(run_state& run, size_t place) {
  size_t first = run.first_failure.load();
  while (place < first && !run.first_failure.compare_exchange_weak(first, place)) {
  }
}

int read_archive(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  return read_at(*static_cast<const input_file*>(context), offset, buffer, n);
}

// The format's feed, stopped once an earlier track has failed.
int feed_track(void* context, unsigned char* bytes, int32_t n) {
  const track_job& job = *static_cast<track_job*>(context);
  if (job.run->first_failure.load(std::memory_order_relaxed) < job.place) return ECANCELED;
  const int error = job.run->plan.format->feed(job.encoder, bytes, n);
  if (error == 0) progress_add(n);
  return error;
}

// Unfaded audio straight from the archive into the file, for a format whose
// feed stores it unchanged; stopped, as feed_track is, once an earlier track
// has failed.
int32_t copy_track(void* context, int64_t offset, int32_t n) {
  const track_job& job = *static_cast<track_job*>(context);
  run_state& run = *job.run;
  if (!run.copies.load(std::memory_order_relaxed) || run.first_failure.load(std::memory_order_relaxed) < job.place) {
    return 0;
  }
  const stream_copy copied = copy_to_stream(run.archive, offset, job.file.stream, n);
  if (copied.refused) run.copies.store(false, std::memory_order_relaxed);
  progress_add(copied.bytes);
  return copied.bytes;
}

// Encodes one track into its temporary file and closes it; on a worker, or
// on the run's thread where there are none.
void encode_track(void* argument) {
  track_job& job = *static_cast<track_job*>(argument);
  run_state& run = *job.run;
  const output_format& format = *run.plan.format;
  const planned_track& track = run.plan.tracks[job.place];
  render_result result = RENDER_OK;
  const int started = format.start(job.file.stream, track.encoding, &job.encoder);
  if (started != 0) {
    result = {failed_stream::output, started};
  } else {
    std::vector<unsigned char> buffer(CHUNK_BYTES);
    const audio_sink sink = {feed_track, &job, format.feeds_bytes_unchanged ? copy_track : nullptr};
    result = render_audio({read_archive, &run.archive}, track_table[track.index], run.options, run.gains,
                          buffer.data(), sink);
    const int finished = format.finish(job.encoder, result.failed == failed_stream::none);
    if (result.failed == failed_stream::none && finished != 0) result = {failed_stream::output, finished};
  }
  if (result.failed != failed_stream::none) mark_failure(run, job.place);
  close_track_file(job.file, result);
  const std::lock_guard<std::mutex> lock(run.mutex);
  job.done = true;
  --run.running;
  run.changed.notify_all();
}

// Writes the planned tracks: each one's file created and its "Create" line
// printed in track order, as a worker becomes free for it; each put in place
// in track order once it is done. True when every file is in place.
bool write_tracks(run_state& run, int wanted_workers) {
  worker_pool pool;
  const int workers = start_workers(pool, wanted_workers);
  const size_t count = run.plan.tracks.size();
  std::vector<track_job> job_list(count);
  bool ok = true;  // every track so far is in place
  size_t started = 0;
  size_t settled = 0;
  std::unique_lock<std::mutex> lock(run.mutex);
  for (;;) {
    // After a failure no later track is started: its file would not be put in
    // place. Without workers, each file is put in place before the next is
    // begun, which the room check counts on.
    while (run.first_failure.load() == SIZE_MAX && started < count &&
           (workers > 0 ? run.running < workers : started == settled)) {
      track_job& job = job_list[started];
      job.run = &run;
      job.place = started++;
      lock.unlock();
      const planned_track& track = run.plan.tracks[job.place];
      print_line("Create %s ...\n", track.path.c_str());
      job.file = create_track_file(track.path, track.index);
      lock.lock();
      if (job.file.stream == nullptr) {
        // Told when its turn to be put in place comes; later files would fail alike.
        mark_failure(run, job.place);
        job.done = true;
        break;
      }
      ++run.running;
      lock.unlock();
      submit(pool, {encode_track, &job});
      lock.lock();
    }
    if (settled == started) break;  // all done, or stopped after a failure
    run.changed.wait(lock, [&] { return job_list[settled].done; });
    while (settled < started && job_list[settled].done) {
      track_job& job = job_list[settled++];
      lock.unlock();
      if (ok) {
        ok = settle_track_file(job.file, run.archive_name);
        if (ok) progress_file_done(job.file.bytes);
        if (!ok) mark_failure(run, job.place);
      } else {
        discard_track_file(job.file);
      }
      lock.lock();
    }
  }
  lock.unlock();
  stop_workers(pool);
  return ok;
}

// Opens the archive, or says why not: missing, or there but unreadable.
bool open_archive(const char* path, input_file* archive) {
  const int error = open_input_file(path, archive);
  if (error == 0) return true;
  if (error == ENOENT || error == ENOTDIR) {
    print_line("%s not found.\n", path);
  } else {
    print_line("cannot read %s: %s\n", path, error_text(error));
  }
  return false;
}

// Refuses an archive that ends before the furthest byte the planned tracks
// read, before any file is created.
bool archive_long_enough(input_file archive, const char* path, const run_plan& plan) {
  int32_t needed = 0;
  for (const planned_track& track : plan.tracks) needed = std::max(needed, track_table[track.index].loop_end);
  const int64_t length = input_file_length(archive);
  if (length < 0) {
    print_line("cannot read %s: %s\n", path, error_text(errno_or_eio()));
    return false;
  }
  if (length < needed) {
    print_line("%s is too short: %lld bytes, %lld needed\n", path, static_cast<long long>(length),
               static_cast<long long>(needed));
    return false;
  }
  return true;
}

// Refuses a run whose file would take the archive's own name: the archive
// would be gone once the file is in place.
bool outputs_apart_from_archive(input_file archive, const run_plan& plan) {
  for (const planned_track& track : plan.tracks) {
    if (is_same_file(archive, track.path.c_str())) {
      print_line("cannot create %s: it is the archive\n", track.path.c_str());
      return false;
    }
  }
  return true;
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

// Refuses a run whose files cannot all fit, before any is created (or any
// folder made). Goes ahead when the free space cannot be found out.
bool room_for_files(const command_line& line, const run_plan& plan, bool one_at_a_time) {
  disk_space space;
  if (!query_disk_space(nearest_existing_folder(line.output_dir).c_str(), &space)) return true;
  std::vector<int64_t> freed;
  for (const planned_track& track : plan.tracks) freed.push_back(room_freed_by_replacing(track.path.c_str()));
  const int64_t peak = room_needed(plan.tracks, freed, space.block_bytes, one_at_a_time);
  if (peak <= space.free_bytes) return true;
  print_line("not enough space in %s: %.1f MB needed, %.1f MB free\n",
             line.output_dir.empty() ? "the current folder" : line.output_dir.c_str(),
             static_cast<double>(peak) / 1e6, static_cast<double>(space.free_bytes) / 1e6);
  return false;
}

// Makes the output folder and its parents where they are missing.
bool make_output_dir(const std::string& dir) {
  if (dir.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(utf8_path(dir), error);
  if (!error) return true;
  print_line("cannot create %s: %s\n", dir.c_str(), error.message().c_str());
  return false;
}

}  // namespace

int run_tracks(const command_line& line) {
  const run_options& options = line.options;
  const run_plan plan = plan_run(line);
  const track_range tracks = selected_tracks(options);
  print_line("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end, options.repeat,
             options.fade, options.fade_pattern);
  report_write_signals_as_errors();

  const char* archive_name = line.archive.c_str();
  input_file archive;
  if (!open_archive(archive_name, &archive)) return EXIT_RUN_FAILED;
  const int workers = planned_workers(plan, line.jobs, available_cores());
  bool ok = archive_long_enough(archive, archive_name, plan) && outputs_apart_from_archive(archive, plan) &&
            room_for_files(line, plan, workers == 0) && make_output_dir(line.output_dir);
  if (ok) {
    // The run has one fade curve and one window length: one table serves every track.
    const std::vector<double> gains = run_fade_gains(options);
    run_state run{plan, options, archive, archive_name, gains, {}, {}};
    int64_t audio_bytes = 0;
    for (const planned_track& track : plan.tracks) audio_bytes += track.encoding.data_bytes;
    progress_begin(static_cast<int32_t>(plan.tracks.size()), audio_bytes, line.quiet);
    ok = write_tracks(run, workers);
    progress_end();
  }
  close_input_file(archive);
  return ok ? EXIT_DONE : EXIT_RUN_FAILED;
}
