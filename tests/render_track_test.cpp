// The core's rendering of a whole track file into a sink, as every front end
// calls it: the bytes it gives, the same whenever and on whatever thread it
// runs; its hooks; and an encoder's refusal in the encoder's words.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/track_table.h"
#include "core/loopcut_core.h"
#include "formats/format_table.h"
#include "expected_wav.h"
#include "memory_target.h"
#include "reference_tracks.h"
#include "synthetic_audio.h"

using namespace loopcut;

namespace {

// A music-like archive, made as it is read: nothing of it need be kept.
int read_archive(void*, int64_t offset, unsigned char* buffer, int32_t n) {
  fill_synthetic(buffer, offset, n, synthetic_content::tones_and_noise, track_table.data(), TRACK_COUNT);
  return 0;
}

std::vector<unsigned char> archive_prefix(int32_t length) {
  std::vector<unsigned char> bytes(static_cast<size_t>(length));
  read_archive(nullptr, 0, bytes.data(), length);
  return bytes;
}

struct rendered {
  render_result result;
  memory_file file;
  std::string failure;  // the sink's words for its failure
};

rendered render(int index, const run_options& options, const output_options& output, render_hooks hooks = {},
                void (*change)(track_plan&) = nullptr) {
  track_plan plan = plan_track(index, options, output, nullptr);
  if (change != nullptr) change(plan);
  const fade_gain_table gains = run_fade_gains(options);
  rendered out;
  output_sink sink = make_sink(memory_target(out.file));
  out.result = render_track(plan, {read_archive, nullptr}, gains, sink, hooks);
  if (out.result.failed == failed_stream::output) out.failure = sink_failure_text(sink);
  return out;
}

output_options in_format(const char* name) {
  output_options output;
  output.format = find_format(name);
  return output;
}

TEST(RenderTrack, AWavFileIsTheTracksAudioUnderItsHeader) {
  const run_options options = {2, -3, 1, 2, 2};
  const rendered wav = render(1, options, in_format("wav"));
  ASSERT_EQ(wav.result.failed, failed_stream::none);
  const std::vector<unsigned char> archive = archive_prefix(REFERENCE_TRACKS[1].loop_end);
  EXPECT_EQ(compare_wav(wav.file.bytes.data(), wav.file.bytes.size(), archive.data(), archive.size(),
                        REFERENCE_TRACKS[1], 2, -3, 1),
            "");
}

// No state of the core's own: renders one after another and at once on two
// threads give the same bytes, in every format this build has. Tracks 23
// and 31, short ones, with a tail.
TEST(RenderTrack, TheSameBytesAgainAndOnTwoThreadsAtOnce) {
  const run_options options = {1, -2, 3, 23, 31};
  constexpr int TRACKS[2] = {22, 30};
  for (const output_format* format : output_formats()) {
    SCOPED_TRACE(format->name);
    output_options output;
    output.format = format;
    output.loop_points = true;
    const rendered first[2] = {render(TRACKS[0], options, output), render(TRACKS[1], options, output)};
    ASSERT_EQ(first[0].result.failed, failed_stream::none);
    ASSERT_EQ(first[1].result.failed, failed_stream::none);
    EXPECT_NE(first[0].file.bytes, first[1].file.bytes);
    rendered again[2];
    const auto render_second = [&] { again[1] = render(TRACKS[1], options, output); };
#ifdef __EMSCRIPTEN__
    render_second();  // the web build has no threads: again, one after the other
    again[0] = render(TRACKS[0], options, output);
#else
    std::thread other(render_second);
    again[0] = render(TRACKS[0], options, output);
    other.join();
#endif
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(again[i].file.bytes == first[i].file.bytes) << "track " << i + 1;
  }
}

struct hook_state {
  int64_t progress = 0;
  int64_t stop_after = -1;  // bytes; -1 for never
};

bool stop_when_told(void* context) {
  const hook_state& state = *static_cast<hook_state*>(context);
  return state.stop_after >= 0 && state.progress >= state.stop_after;
}

void add_progress(void* context, int64_t bytes) { static_cast<hook_state*>(context)->progress += bytes; }

TEST(RenderTrack, CountsItsAudioAndStopsWhenAsked) {
  const run_options options = {1, 0, 0, 2, 2};
  hook_state counted;
  const rendered whole = render(1, options, in_format("wav"), {stop_when_told, add_progress, &counted});
  ASSERT_EQ(whole.result.failed, failed_stream::none);
  EXPECT_EQ(counted.progress, REFERENCE_TRACKS[1].loop_end - REFERENCE_TRACKS[1].start);

  hook_state stopping;
  stopping.stop_after = 3 * CHUNK_BYTES;
  const rendered stopped = render(1, options, in_format("wav"), {stop_when_told, add_progress, &stopping});
  EXPECT_EQ(stopped.result.failed, failed_stream::output);
  EXPECT_EQ(stopped.result.error, ECANCELED);
  EXPECT_EQ(stopping.progress, 3 * CHUNK_BYTES);
}

#if LOOPCUT_HAS_VORBIS
// libvorbis refuses a quality below its range: the failure says so, not
// "Invalid argument".
TEST(RenderTrack, AnEncodersRefusalKeepsItsWords) {
  const rendered refused = render(1, {1, 0, 0, 2, 2}, in_format("ogg"), {}, [](track_plan& plan) {
    plan.encoding.settings[find_setting(*plan.format, "quality")] = -5;
  });
  EXPECT_EQ(refused.result.failed, failed_stream::output);
  EXPECT_EQ(refused.result.error, ENCODER_REFUSED);
  EXPECT_EQ(refused.failure, "the Vorbis encoder refused its quality");
  EXPECT_TRUE(refused.file.bytes.empty());
}
#endif

}  // namespace
