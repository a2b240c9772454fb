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
#include "driver/cover_file.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "driver/run_plan.h"
#include "driver/track_file.h"
#include "driver/worker_pool.h"
#include "platform/files.h"
#include "formats/loudness_tags.h"
#include "render/fade.h"
#include "render/loudness_meter.h"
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
  // Slices of the gain table still to be made (guarded by the mutex), and
  // whether they all are.
  int gain_slices_left = 0;
  std::atomic<bool> gains_made{true};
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
  return read_at(static_cast<const run_state*>(context)->archive, offset, buffer, n);
}

void await_gains(void* context) {
  run_state& run = *static_cast<run_state*>(context);
  if (run.gains_made.load()) return;
  std::unique_lock<std::mutex> lock(run.mutex);
  run.changed.wait(lock, [&] { return run.gains_made.load(); });
}

// The archive as every track of the run reads it.
audio_source archive_source(run_state& run) { return {read_archive, &run, await_gains}; }

// One slice of the gain table, on a worker.
struct gain_slice {
  run_state* run;
  double* table;
  int32_t first;
  int32_t count;
};

void make_gain_slice(void* argument) {
  const gain_slice& slice = *static_cast<gain_slice*>(argument);
  run_state& run = *slice.run;
  fill_fade_gains(run.options.fade_pattern, static_cast<int32_t>(run.gains.size()), slice.first, slice.count,
                  slice.table + slice.first);
  const std::lock_guard<std::mutex> lock(run.mutex);
  if (--run.gain_slices_left == 0) {
    run.gains_made = true;
    run.changed.notify_all();
  }
}

// Threads that make the gain table where the tracks have none: a WAV run
// copies its unfaded ranges meanwhile and waits only before its first faded
// frame. A 30 s table is some 20 ms of work, worth a few threads, not more.
constexpr int GAIN_WORKERS = 4;
int gain_workers(const run_plan& plan, int32_t window_frames, int cores) {
  if (plan.format->worth_workers || window_frames == 0) return 0;
  return std::clamp(cores - 1, 0, GAIN_WORKERS);
}

// Has the pool make the gain table slice by slice (`slices` holds them),
// ahead of any track; without threads, here and now.
constexpr int32_t GAIN_SLICE_FRAMES = 1 << 16;
void make_gains(run_state& run, worker_pool& pool, double* table, std::vector<gain_slice>& slices) {
  const auto frames = static_cast<int32_t>(run.gains.size());
  for (int32_t first = 0; first < frames; first += GAIN_SLICE_FRAMES) {
    slices.push_back({&run, table, first, std::min(GAIN_SLICE_FRAMES, frames - first)});
  }
  if (slices.empty()) return;
  run.gain_slices_left = static_cast<int>(slices.size());
  run.gains_made = false;
  for (gain_slice& slice : slices) submit(pool, {make_gain_slice, &slice});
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
    result = render_audio(archive_source(run), track_table[track.index], run.options, run.gains,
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
bool write_tracks(run_state& run, worker_pool& pool, int workers) {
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
      if (workers > 0) {
        submit(pool, {encode_track, &job});
      } else {
        encode_track(&job);
      }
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
  return ok;
}

// One track's loudness, measured from the frames its file is to get.
struct measure_job {
  run_state* run = nullptr;
  size_t place = 0;
  loudness_meter meter = {nullptr, 0};
  render_result result = RENDER_OK;
  bool done = false;  // guarded by the run's mutex
};

int measure_and_count(void* context, unsigned char* bytes, int32_t n) {
  const int error = measure_frames(&static_cast<measure_job*>(context)->meter, bytes, n);
  if (error == 0) progress_add(n);
  return error;
}

void measure_track(void* argument) {
  measure_job& job = *static_cast<measure_job*>(argument);
  run_state& run = *job.run;
  job.meter = start_meter();
  if (job.meter.state == nullptr) {
    job.result = {failed_stream::output, ENOMEM};
  } else {
    std::vector<unsigned char> buffer(CHUNK_BYTES);
    job.result = render_audio(archive_source(run), track_table[run.plan.tracks[job.place].index], run.options,
                              run.gains, buffer.data(), {measure_and_count, &job, nullptr});
  }
  const std::lock_guard<std::mutex> lock(run.mutex);
  job.done = true;
  run.changed.notify_all();
}

// Measures every track's loudness, at once where there are workers, and the
// album's from them all; returns the tags that carry it, track by track, or
// nothing after printing why it could not be measured.
std::vector<std::vector<tag>> measure_loudness(run_state& run, worker_pool& pool) {
  std::vector<measure_job> jobs(run.plan.tracks.size());
  std::vector<size_t> longest_first;
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].run = &run;
    jobs[i].place = i;
    longest_first.push_back(i);
  }
  // The longest tracks first, so that the last to finish are short ones.
  std::stable_sort(longest_first.begin(), longest_first.end(), [&](size_t a, size_t b) {
    return run.plan.tracks[a].encoding.data_bytes > run.plan.tracks[b].encoding.data_bytes;
  });
  for (const size_t i : longest_first) submit(pool, {measure_track, &jobs[i]});
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.changed.wait(lock, [&] { return std::all_of(jobs.begin(), jobs.end(), [](const measure_job& job) { return job.done; }); });
  }
  std::vector<std::vector<tag>> tags;
  std::vector<loudness_meter> meters;
  double album_peak = 0;
  bool ok = true;
  for (measure_job& job : jobs) {
    meters.push_back(job.meter);
    if (ok && job.result.failed == failed_stream::archive) {
      print_line("cannot read %s: %s\n", run.archive_name, error_text(job.result.error));
      ok = false;
    } else if (ok && job.result.failed != failed_stream::none) {
      print_line("out of memory\n");
      ok = false;
    }
    if (ok) album_peak = std::max(album_peak, meter_peak(job.meter));
  }
  if (ok) {
    const double album = album_loudness(meters);
    for (const loudness_meter& meter : meters) {
      const track_loudness loudness = {meter_loudness(meter), meter_peak(meter), album, album_peak};
      tags.push_back(loudness_tag_list(run.plan.format->loudness, &loudness));
    }
  }
  for (loudness_meter& meter : meters) free_meter(meter);
  return tags;
}

// Gives the tags of `tags` that `values` names the values there.
void set_tags(std::vector<tag>& tags, const std::vector<tag>& values) {
  for (const tag& value : values) {
    for (tag& t : tags) {
      if (t.name == value.name) t.value = value.value;
    }
  }
}

// Writes the playlist as it writes a track: whole, or not at all.
bool write_playlist(const planned_playlist& playlist) {
  print_line("Create %s ...\n", playlist.path.c_str());
  track_file file = create_track_file(playlist.path, TRACK_COUNT);
  if (file.stream != nullptr) {
    errno = 0;
    const size_t length = playlist.text.size();
    const bool written = std::fwrite(playlist.text.data(), 1, length, file.stream) == length;
    close_track_file(file, written ? RENDER_OK : render_result{failed_stream::output, errno_or_eio()});
  }
  return settle_track_file(file, "");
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
  std::vector<const std::string*> paths;
  for (const planned_track& track : plan.tracks) paths.push_back(&track.path);
  if (!plan.playlist.path.empty()) paths.push_back(&plan.playlist.path);
  for (const std::string* path : paths) {
    if (is_same_file(archive, path->c_str())) {
      print_line("cannot create %s: it is the archive\n", path->c_str());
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
  const int64_t peak = room_needed(plan, freed, space.block_bytes, one_at_a_time);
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
  const track_range tracks = selected_tracks(options);
  print_line("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end, options.repeat,
             options.fade, options.fade_pattern);
  report_write_signals_as_errors();

  const char* archive_name = line.archive.c_str();
  input_file archive;
  if (!open_archive(archive_name, &archive)) return EXIT_RUN_FAILED;
  cover_image cover;
  const bool has_cover = !line.cover.empty();
  if (has_cover && !load_cover(line.cover, &cover)) {
    close_input_file(archive);
    return EXIT_RUN_FAILED;
  }
  run_plan plan = plan_run(line, has_cover ? &cover : nullptr);
  const int workers = planned_workers(plan, line.jobs, available_cores());
  bool ok = archive_long_enough(archive, archive_name, plan) && outputs_apart_from_archive(archive, plan) &&
            room_for_files(line, plan, workers == 0);
  if (ok) {
    // The run has one fade curve and one window length: one table serves
    // every track.
    const fade_gain_table table = fade_gain_storage(fade_window_frames(options));
    run_state run{plan, options, archive, archive_name, table, {}, {}};
    worker_pool pool;
    start_workers(pool, workers > 0 ? workers : gain_workers(plan, table.size, available_cores()));
    std::vector<gain_slice> slices;
    make_gains(run, pool, table.gains.get(), slices);
    int64_t audio_bytes = 0;
    for (const planned_track& track : plan.tracks) audio_bytes += track.encoding.data_bytes;
    // The loudness is measured first, so that every tag is known before
    // any file is begun: none is rewritten afterwards.
    progress_begin(static_cast<int32_t>(plan.tracks.size()), line.replaygain ? 2 * audio_bytes : audio_bytes,
                   line.quiet);
    if (line.replaygain) {
      const std::vector<std::vector<tag>> loudness = measure_loudness(run, pool);
      ok = !loudness.empty();
      for (size_t i = 0; ok && i < loudness.size(); ++i) set_tags(plan.tracks[i].encoding.tags, loudness[i]);
    }
    ok = ok && make_output_dir(line.output_dir) && write_tracks(run, pool, workers) &&
         (plan.playlist.path.empty() || write_playlist(plan.playlist));
    progress_end();
    stop_workers(pool);
  }
  close_input_file(archive);
  return ok ? EXIT_DONE : EXIT_RUN_FAILED;
}
