/*
 * Encodes the selected tracks on several threads while the calling thread creates the files,
 * starts the encoders and settles the results in track order. Each encoder fills one job and marks
 * it done under the shared mutex; the calling thread sleeps on the condition variable until the
 * oldest unsettled job is done or a slot is free. The mutex is released around printing, file work
 * and joins, so encoders can finish meanwhile.
 */
#include "driver/flac_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "catalogue/track_table.h"
#include "driver/console.h"
#include "driver/platform_files.h"
#include "driver/run.h"
#include "driver/track_file.h"
#include "render/flac_track.h"

namespace {

struct flac_job {
  int32_t index = 0;
  track_file file;
  bool done = false;  // encoded (or failed) and closed; guarded by the run's mutex
};

// What the encoders share with the thread that starts them and puts their
// files in place.
struct flac_jobs {
  const command_line& line;
  std::span<const double> gains;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;  // guarded by the mutex
  std::atomic<bool> cancelled{false};
};

// Runs on a thread of its own. An error is not printed here but stored with the file by
// close_track_file, so that the calling thread can deal with it in track order.
void encode(flac_jobs& jobs, flac_job& job) {
  const command_line& line = jobs.line;
  const flac_settings settings = {line.flac_level, track_title(job.index), job.index + 1,
                                  std::string("loopcut ") + LOOPCUT_VERSION, line.loop_points};
  std::setvbuf(job.file.stream, nullptr, _IOFBF, 1 << 16);
  // Names the archive as the failing stream beforehand, so a failed open has only its error to
  // add.
  render_result result = {failed_stream::archive, 0};
  FILE* archive = open_for_reading(line.archive.c_str());
  if (archive == nullptr) {
    result.error = errno;
  } else {
    std::setvbuf(archive, nullptr, _IONBF, 0);
    std::vector<unsigned char> buffer(CHUNK_BYTES);
    result = render_flac_track(archive, job.file.stream, track_table[job.index], line.options, jobs.gains, settings,
                               buffer.data(), jobs.cancelled);
    std::fclose(archive);
  }
  // Must come before `done` is set: from then on the calling thread may settle or discard the
  // file.
  close_track_file(job.file, result);
  const std::lock_guard<std::mutex> lock(jobs.mutex);
  job.done = true;
  --jobs.running;
  jobs.changed.notify_all();
}

// The cores this process may run on: under taskset or a container's CPU set
// that is fewer than the machine has.
int available_cores() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

// There are never more workers than tracks: 8 cores and 3 tracks give 3. hardware_concurrency may
// return 0 for unknown, which counts as one core.
int worker_count(const command_line& line, int32_t track_count) {
  const int cores = available_cores();
  const int wanted = line.jobs > 0 ? line.jobs : std::max(cores, 1);
  return std::min(wanted, static_cast<int>(track_count));
}

}  // namespace

bool write_flac_tracks(const command_line& line, track_range tracks, std::span<const double> gains) {
  const int32_t count = tracks.end - tracks.first;
  const int workers = worker_count(line, count);
  std::vector<flac_job> job_list(static_cast<size_t>(count));
  // Both vectors have their full size from the start, since running encoders hold references to
  // their jobs and a reallocation would break them.
  std::vector<std::thread> threads(static_cast<size_t>(count));
  flac_jobs jobs{line, gains, {}, {}, 0, {}};
  bool ok = true;
  int32_t started = 0;
  int32_t settled = 0;
  std::unique_lock<std::mutex> lock(jobs.mutex);
  for (;;) {
    // A slot is free once its encoder ends, even if the file still waits for an earlier track.
    // With two workers, track 3 can start while track 1 is still encoding and track 2 waits.
    while (ok && started < count && jobs.running < workers) {
      flac_job& job = job_list[static_cast<size_t>(started)];
      job.index = tracks.first + started;
      lock.unlock();
      const std::string path = output_path(line, job.index);
      print_line("Create %s ...\n", path.c_str());
      job.file = create_track_file(path, job.index);
      lock.lock();
      if (job.file.stream != nullptr) {
        ++jobs.running;
        threads[static_cast<size_t>(started)] = std::thread(encode, std::ref(jobs), std::ref(job));
      } else {
        // Without a stream no thread starts; the job counts as done and is settled in its turn,
        // after the tracks before it.
        job.done = true;
      }
      ++started;
    }
    if (settled == started) break;  // all done, or stopped after a failure
    // Also wakes for a free slot, or the remaining tracks would wait for the oldest one to finish.
    jobs.changed.wait(lock, [&] {
      return job_list[static_cast<size_t>(settled)].done || (ok && started < count && jobs.running < workers);
    });
    while (settled < started && job_list[static_cast<size_t>(settled)].done) {
      flac_job& job = job_list[static_cast<size_t>(settled)];
      lock.unlock();
      if (threads[static_cast<size_t>(settled)].joinable()) threads[static_cast<size_t>(settled)].join();
      if (ok) {
        ok = settle_track_file(job.file, line.archive.c_str());
        if (!ok) jobs.cancelled = true;  // the tracks after it are not put in place: no need to finish them
      } else {
        // After a failure the loop goes on until each started job is joined and discarded, since
        // destroying a joinable thread would end the program.
        discard_track_file(job.file);
      }
      lock.lock();
      ++settled;
    }
  }
  return ok;
}
