// Per-frame cost of the fade envelope over a 30-second window: the gain of
// each frame, then both samples scaled.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "render/fade.h"
#include "render/fade_double.h"
#include "render/fade_steps.h"
#include "render/scale_frames.h"
#include "shared/little_endian.h"
#include "shared/types.h"
#include "synthetic_audio.h"

using namespace loopcut;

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

// Each extended step over a 30-second window in each arithmetic that gives
// its bits: the x87 format (where long double is it), the software format,
// and the double steps with their few frames in the software format. What
// fade.cpp's choice between them rests on.
double position_soft(int32_t x, int32_t n) { return fade_position<soft_float>(x, n); }
double position_double(int32_t x, int32_t n) {
  double position;
  return position_in_double(x, n, &position) ? position : fade_position<soft_float>(x, n);
}
double linear_soft(int32_t x, int32_t n) { return linear_gain<soft_float>(x, n); }
double angle_soft(int32_t x, int32_t n) { return cosine_angle<soft_float>(x, n); }
double angle_double(int32_t x, int32_t n) {
  double angle;
  return angle_in_double(x, n, &angle) ? angle : cosine_angle<soft_float>(x, n);
}
double mixed_soft(double position, double pow_result) { return mixed_gain<soft_float>(position, pow_result); }
double cosine_gain_soft(double cos_result) { return cosine_gain<soft_float>(cos_result); }
#if LDBL_MANT_DIG == 64
double position_x87(int32_t x, int32_t n) { return fade_position<long double>(x, n); }
double linear_x87(int32_t x, int32_t n) { return linear_gain<long double>(x, n); }
double angle_x87(int32_t x, int32_t n) { return cosine_angle<long double>(x, n); }
double mixed_x87(double position, double pow_result) { return mixed_gain<long double>(position, pow_result); }
double cosine_gain_x87(double cos_result) { return cosine_gain<long double>(cos_result); }
#endif

template <double (*STEP)(int32_t, int32_t)>
void BM_FrameStep(benchmark::State& state) {
  std::vector<double> out(static_cast<size_t>(WINDOW_FRAMES));
  for (auto _ : state) {
    for (int32_t x = 0; x < WINDOW_FRAMES; ++x) out[static_cast<size_t>(x)] = STEP(x, WINDOW_FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}

// The sums, fed the window's own positions with their pow results, and its
// cosines.
template <double (*STEP)(double, double)>
void BM_MixedStep(benchmark::State& state) {
  std::vector<double> positions(static_cast<size_t>(WINDOW_FRAMES)), pow_results(positions.size()), out(positions.size());
  for (size_t x = 0; x < positions.size(); ++x) {
    positions[x] = position_double(static_cast<int32_t>(x), WINDOW_FRAMES);
    pow_results[x] = std::pow(FADE_FLOOR, positions[x]);
  }
  for (auto _ : state) {
    for (size_t x = 0; x < out.size(); ++x) out[x] = STEP(positions[x], pow_results[x]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}

template <double (*STEP)(double)>
void BM_CosineGainStep(benchmark::State& state) {
  std::vector<double> cosines(static_cast<size_t>(WINDOW_FRAMES)), out(cosines.size());
  for (size_t x = 0; x < cosines.size(); ++x) cosines[x] = std::cos(angle_double(static_cast<int32_t>(x), WINDOW_FRAMES));
  for (auto _ : state) {
    for (size_t x = 0; x < out.size(); ++x) out[x] = STEP(cosines[x]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * WINDOW_FRAMES);
}

#if LDBL_MANT_DIG == 64
BENCHMARK_TEMPLATE(BM_FrameStep, position_x87)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_FrameStep, position_soft)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FrameStep, position_double)->Unit(benchmark::kMillisecond);
#if LDBL_MANT_DIG == 64
BENCHMARK_TEMPLATE(BM_FrameStep, linear_x87)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_FrameStep, linear_soft)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FrameStep, linear_in_double)->Unit(benchmark::kMillisecond);
#if LDBL_MANT_DIG == 64
BENCHMARK_TEMPLATE(BM_FrameStep, angle_x87)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_FrameStep, angle_soft)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FrameStep, angle_double)->Unit(benchmark::kMillisecond);
#if LDBL_MANT_DIG == 64
BENCHMARK_TEMPLATE(BM_MixedStep, mixed_x87)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_MixedStep, mixed_soft)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MixedStep, mixed_in_double)->Unit(benchmark::kMillisecond);
#if LDBL_MANT_DIG == 64
BENCHMARK_TEMPLATE(BM_CosineGainStep, cosine_gain_x87)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_TEMPLATE(BM_CosineGainStep, cosine_gain_soft)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CosineGainStep, cosine_gain_in_double)->Unit(benchmark::kMillisecond);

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
