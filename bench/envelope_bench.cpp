// Per-frame cost of the fade envelope over a 30-second window: the gain of
// each frame, then both samples scaled.
#include <benchmark/benchmark.h>

#include <vector>

#include "catalogue/archive_layout.h"
#include "render/fade.h"
#include "render/scale_frames.h"
#include "synthetic_audio.h"

namespace {

constexpr int32_t WINDOW_FRAMES = 30 * SAMPLE_RATE;

std::vector<unsigned char> window_bytes() {
  std::vector<unsigned char> bytes(static_cast<size_t>(WINDOW_FRAMES) * BYTES_PER_FRAME);
  fill_synthetic(bytes.data(), 0, static_cast<int32_t>(bytes.size()), false, nullptr, 0);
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
      for (int c = 0; c < 2; ++c) {
        const auto sample = static_cast<int16_t>(frame[2 * c] | (frame[2 * c + 1] << 8));
        const auto scaled = static_cast<uint16_t>(scale_sample(sample, gain));
        frame[2 * c] = static_cast<unsigned char>(scaled & 0xFF);
        frame[2 * c + 1] = static_cast<unsigned char>(scaled >> 8);
      }
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}
BENCHMARK(BM_GainAndScalePerFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// What the renderer does per track: the window's gains come from a table
// made once per run, and the frames are scaled a block at a time.
void BM_ScaleFramesFromTable(benchmark::State& state) {
  const auto pattern = static_cast<int32_t>(state.range(0));
  std::vector<double> gains(WINDOW_FRAMES);
  for (int32_t x = 0; x < WINDOW_FRAMES; ++x) gains[static_cast<size_t>(x)] = fade_gain(pattern, x, WINDOW_FRAMES);
  const std::vector<unsigned char> source = window_bytes();
  std::vector<unsigned char> bytes = source;
  for (auto _ : state) {
    scale_frames(bytes.data(), WINDOW_FRAMES, gains.data());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}
BENCHMARK(BM_ScaleFramesFromTable)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One chunk of 44100 frames, as the renderer scales it: samples and gains
// warm in the cache, so this is the arithmetic alone.
void BM_ScaleOneChunk(benchmark::State& state) {
  std::vector<double> gains(SAMPLE_RATE);
  for (int32_t x = 0; x < SAMPLE_RATE; ++x) gains[static_cast<size_t>(x)] = fade_gain(0, x, SAMPLE_RATE);
  std::vector<unsigned char> bytes(static_cast<size_t>(SAMPLE_RATE) * BYTES_PER_FRAME);
  fill_synthetic(bytes.data(), 0, static_cast<int32_t>(bytes.size()), false, nullptr, 0);
  for (auto _ : state) {
    scale_frames(bytes.data(), SAMPLE_RATE, gains.data());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * SAMPLE_RATE);
}
BENCHMARK(BM_ScaleOneChunk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
