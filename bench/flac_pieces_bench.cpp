// Times one track's FLAC stream, `loopcut T7 --format=flac`'s (two passes,
// level 5, on the music-like audio of make_archive --music), written by one
// encoder (render_track, as a run writes it today) against the same stream
// in pieces on N worker threads, the MD5 on one of them from the start and
// the pieces joined in order on this thread as each becomes ready, as a
// front end would drive the core. Rounds alternate the two; each round
// prints both wall times, their ratio, and when the last piece and the MD5
// were done, the MD5's pass alone on one thread, and the bytes are checked
// to be the same. Nothing touches a
// disk: the track's archive bytes are made in memory first, and the file
// goes to memory.
//
//   flac_pieces_bench [--rounds N] [--threads N] [--track N] [--level N] [--piece-seconds S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/loopcut_core.h"
#include "synthetic_audio.h"

using namespace loopcut;

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// The track's archive bytes, made once.
struct track_bytes {
  int64_t start;
  std::vector<unsigned char> bytes;
};

int read_track(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  const track_bytes& track = *static_cast<const track_bytes*>(context);
  const int64_t at = offset - track.start;
  if (at < 0 || at + n > static_cast<int64_t>(track.bytes.size())) return ENDED_EARLY;
  std::memcpy(buffer, track.bytes.data() + at, static_cast<size_t>(n));
  return 0;
}

int write_memory(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  auto& file = *static_cast<std::vector<unsigned char>*>(context);
  const auto end = static_cast<size_t>(offset) + n;
  if (file.size() < end) file.resize(end);
  std::memcpy(file.data() + offset, bytes, n);
  return 0;
}

struct timed_pieces {
  double wall;
  double pieces_done;  // when the last piece was encoded
  double md5_done;
  std::vector<unsigned char> file;
};

timed_pieces in_pieces(const track_plan& plan, audio_source in, std::span<const double> gains, int threads,
                       int32_t piece_frames) {
  timed_pieces timed = {};
  timed.file.reserve(static_cast<size_t>(plan.size));
  const bench_clock::time_point start = bench_clock::now();
  const piece_plan pieces = plan_pieces(plan, piece_frames);
  std::vector<encoded_piece> encoded(static_cast<size_t>(pieces.count));
  std::vector<char> ready(static_cast<size_t>(pieces.count), 0);
  unsigned char digest[MD5_BYTES];
  bool digest_ready = false;
  int32_t pieces_left = pieces.count;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int32_t> next{-1};  // -1: the MD5, first
  const auto work = [&] {
    for (int32_t job = next++; job < pieces.count; job = next++) {
      if (job < 0) {
        track_audio_md5(plan, in, gains, digest);
      } else {
        encode_piece(plan, pieces, job, in, gains, &encoded[static_cast<size_t>(job)]);
      }
      const std::lock_guard<std::mutex> lock(mutex);
      if (job < 0) {
        digest_ready = true;
        timed.md5_done = seconds_since(start);
      } else {
        ready[static_cast<size_t>(job)] = 1;
        if (--pieces_left == 0) timed.pieces_done = seconds_since(start);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(work);
  const sink_handle out = open_sink({write_memory, nullptr, &timed.file, true});
  piece_join join;
  bool written = start_join(plan, pieces, *out, &join);
  for (int32_t k = 0; k < pieces.count && written; ++k) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready[static_cast<size_t>(k)] != 0; });
    lock.unlock();
    written = join_piece(join, encoded[static_cast<size_t>(k)]);
    encoded[static_cast<size_t>(k)] = {};
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return digest_ready; });
  }
  if (!finish_join(join, digest, written) || !written) {
    std::fprintf(stderr, "flac_pieces_bench: the join failed: %s\n", sink_failure_text(*out));
    std::exit(1);
  }
  timed.wall = seconds_since(start);
  for (std::thread& worker : workers) worker.join();
  return timed;
}

double one_encoder(const track_plan& plan, audio_source in, std::span<const double> gains,
                   std::vector<unsigned char>& file) {
  file.clear();
  file.reserve(static_cast<size_t>(plan.size));
  const bench_clock::time_point start = bench_clock::now();
  const sink_handle out = open_sink({write_memory, nullptr, &file, true});
  if (render_track(plan, in, gains, *out).failed != failed_stream::none) {
    std::fprintf(stderr, "flac_pieces_bench: the one encoder failed: %s\n", sink_failure_text(*out));
    std::exit(1);
  }
  return seconds_since(start);
}

int number_after(int argc, char** argv, const char* option, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(number_after(argc, argv, "--rounds", 7), 1);
  const int threads = std::max(number_after(argc, argv, "--threads", 15), 1);
  const int track = std::clamp(number_after(argc, argv, "--track", 7), 1, TRACK_COUNT);
  const int level = std::clamp(number_after(argc, argv, "--level", 5), 0, 8);
  const int piece_seconds = number_after(argc, argv, "--piece-seconds", 0);
  const int32_t piece_frames = piece_seconds > 0 ? piece_seconds * SAMPLE_RATE : PIECE_FRAMES;

  output_options output;
  output.format = find_format("flac");
  if (output.format == nullptr) {
    std::fprintf(stderr, "flac_pieces_bench: this build has no FLAC\n");
    return 1;
  }
  output.settings = {{"flac-level", level}};
  const run_options options = {2, 0, 0, track, track};
  const track_plan plan = plan_track(track - 1, options, output, nullptr);
  track_bytes bytes = {plan.range.start, std::vector<unsigned char>(
                                             static_cast<size_t>(plan.range.loop_end - plan.range.start))};
  std::vector<track_entry> table;
  for (int32_t i = 0; i < TRACK_COUNT; ++i) table.push_back(catalogue_track(i));
  fill_synthetic(bytes.bytes.data(), plan.range.start, static_cast<int32_t>(bytes.bytes.size()),
                 synthetic_content::tones_and_noise, table.data(), TRACK_COUNT);
  const audio_source in = {read_track, &bytes};
  const fade_gain_table gains = run_fade_gains(options);
  const piece_plan pieces = plan_pieces(plan, piece_frames);
  const piece_memory memory = pieces_memory(plan, pieces);
  std::printf("T%d at level %d: %.1f s of audio, %d pieces of %.2f s, on %d threads\n", track, level,
              static_cast<double>(pieces.frames) / SAMPLE_RATE, pieces.count,
              static_cast<double>(pieces.piece_frames) / SAMPLE_RATE, threads);
  std::printf("per piece in flight: encoder %lld, buffers %lld, encoded bytes at most %lld\n",
              static_cast<long long>(memory.encoder), static_cast<long long>(memory.buffers),
              static_cast<long long>(memory.bytes));

  std::vector<double> ratios;
  std::vector<unsigned char> whole;
  for (int r = 0; r < rounds; ++r) {
    const double one = one_encoder(plan, in, gains, whole);
    const timed_pieces many = in_pieces(plan, in, gains, threads, piece_frames);
    if (many.file != whole) {
      std::fprintf(stderr, "flac_pieces_bench: the joined stream differs from one encoder's\n");
      return 1;
    }
    const bench_clock::time_point md5_start = bench_clock::now();
    unsigned char digest[MD5_BYTES];
    track_audio_md5(plan, in, gains, digest);
    const double md5_alone = seconds_since(md5_start);
    ratios.push_back(many.wall / one);
    std::printf("round %d: one encoder %.3f s, pieces %.3f s (last piece %.3f s, MD5 %.3f s; alone %.3f s), "
                "ratio %.3f\n",
                r + 1, one, many.wall, many.pieces_done, many.md5_done, md5_alone, many.wall / one);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("pieces / one encoder: median %.3f, range %.3f to %.3f over %d rounds\n", ratios[ratios.size() / 2],
              ratios.front(), ratios.back(), rounds);
  return 0;
}
