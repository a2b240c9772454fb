// Per-frame cost of the fade envelope over a 30-second window: the gain of
// each frame, then both samples scaled.
#include <benchmark/benchmark.h>

#include <vector>

#include "shared/types.h"
#include "render/fade.h"
#include "render/scale_frames.h"
#include "shared/little_endian.h"
#include "synthetic_audio.h"

namespace {

constexpr int32_t WINDOW_FRAMES = 30 * SAMPLE_RATE;

std::vector<unsigned char> window_bytes() {
  std::vector<unsigned char> bytes(static_cast<size_t>(WINDOW_FRAMES) * BYTES_PER_FRAME);
  fill_synthetic(bytes.data(), 0, static_cast<int32_t>(bytes.size()), synthetic_content::unique_frames, nullptr, 0);
  return bytes;
}

// fade_gain once per frame and scale_sample twice, one sample at a time.
void BM_GainAndScalePerFrame(benchmark::State& state) {
  const auto pattern = static_cast<int32_t>(state.range(0));
  const std::vector<unsigned char> source = window_bytes();
  std::vector<unsigned char> bytes = source;
  for (auto _ : state) {
    for (int32_t x = 0; x < WINDOW_FRAMES; ++x) {
      const double gain = fade_gain(pattern, x, WINDOW_FRAMES);
      unsigned char* frame = bytes.data() + static_cast<size_t>(x) * 4;
      for (int c = 0; c < 2; ++c) store_i16(frame + 2 * c, scale_sample(load_i16(frame + 2 * c), gain));
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}
BENCHMARK(BM_GainAndScalePerFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The run's table of gains for a 30-second window, made once per run: the
// curve's arithmetic and the library's pow and cos, per curve.
void BM_GainTable(benchmark::State& state) {
  const auto pattern = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    const auto gains = fade_window_gains(pattern, WINDOW_FRAMES);
    benchmark::DoNotOptimize(gains.gains.get());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}
BENCHMARK(BM_GainTable)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// What the renderer does per track: the window's gains come from a table
// made once per run, and the frames are scaled a block at a time.
void BM_ScaleFramesFromTable(benchmark::State& state) {
  const auto pattern = static_cast<int32_t>(state.range(0));
  const fade_gain_table gains = fade_window_gains(pattern, WINDOW_FRAMES);
  const std::vector<unsigned char> source = window_bytes();
  std::vector<unsigned char> bytes = source;
  for (auto _ : state) {
    scale_frames(bytes.data(), WINDOW_FRAMES, gains.gains.get());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}
BENCHMARK(BM_ScaleFramesFromTable)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One chunk of 44100 frames, as the renderer scales it: samples and gains
// warm in the cache, so this is the arithmetic alone.
void BM_ScaleOneChunk(benchmark::State& state) {
  const fade_gain_table gains = fade_window_gains(0, SAMPLE_RATE);
  std::vector<unsigned char> bytes(static_cast<size_t>(SAMPLE_RATE) * BYTES_PER_FRAME);
  fill_synthetic(bytes.data(), 0, static_cast<int32_t>(bytes.size()), synthetic_content::unique_frames, nullptr, 0);
  for (auto _ : state) {
    scale_frames(bytes.data(), SAMPLE_RATE, gains.gains.get());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * SAMPLE_RATE);
}
BENCHMARK(BM_ScaleOneChunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
