// A track's FLAC stream encoded in pieces, each by an encoder of its own, in
// any order and on several threads, and joined in order: the very bytes one
// encoder writes (render_track), for every level, every kind of file and
// both of the stream's forms. And the audio's MD5 that its stream info holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/track_table.h"
#include "core/loopcut_core.h"
#include "formats/audio_md5.h"
#include "formats/format_table.h"
#include "formats/loudness_tags.h"
#include "render/track_renderer.h"
#include "memory_target.h"
#include "synthetic_audio.h"

using namespace loopcut;

namespace {

std::string hex(const unsigned char* bytes, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    static const char DIGITS[] = "0123456789abcdef";
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 15];
  }
  return text;
}

// RFC 1321's own test suite, and texts whose length ends a block or falls
// beside where the padding no longer fits the last block (digests from
// Python's hashlib); each text also fed a byte, then the rest in two, so
// that a block is begun and finished across calls.
TEST(AudioMd5, GivesTheDigestsOfTheMd5TestSuite) {
  const std::string digits = "0123456789012345678901234567890123456789012345678901234567890123456789"
                             "01234567890123456789012345678901234567890123456789";
  const std::string lengths[] = {digits.substr(0, 55), digits.substr(0, 56), digits.substr(0, 63),
                                 digits.substr(0, 64), digits.substr(0, 65), digits.substr(0, 119),
                                 digits.substr(0, 120)};
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {lengths[0].c_str(), "6e7a4fc92eb1c3f6e652425bcc8d44b5"},
      {lengths[1].c_str(), "8af270b2847610e742b0791b53648c09"},
      {lengths[2].c_str(), "c5e256437e758092dbfe06283e489019"},
      {lengths[3].c_str(), "7f7bfd348709deeaace19e3f535f8c54"},
      {lengths[4].c_str(), "beb9f48bc802ca5ca043bcc15e219a5a"},
      {lengths[5].c_str(), "42eec8502cb0ed8f0d05aa5a24463b6a"},
      {lengths[6].c_str(), "71877a6051c58e0e9246babc177ca5f2"},
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.text);
    const size_t n = std::strlen(c.text);
    for (const size_t first : {n, std::min<size_t>(n, 1)}) {
      audio_md5 md5;
      md5_add(md5, bytes, first);
      md5_add(md5, bytes + first, (n - first) / 2);
      md5_add(md5, bytes + first + (n - first) / 2, n - first - (n - first) / 2);
      unsigned char digest[MD5_BYTES];
      md5_finish(md5, digest);
      EXPECT_EQ(hex(digest, MD5_BYTES), c.digest) << '"' << c.text << "\" fed from byte " << first;
    }
  }
}

// A format without pieces is planned as none, and refused where it is asked
// for one.
TEST(TrackPieces, AFormatWithoutPiecesIsEncodedWhole) {
  output_options output;
  output.format = find_format("wav");
  const track_plan plan = plan_track(30, {1, 0, 0, 31, 31}, output, nullptr);
  const piece_plan pieces = plan_pieces(plan);
  EXPECT_EQ(pieces.count, 0);
  encoded_piece piece;
  const render_result result = encode_piece(plan, pieces, 0, {nullptr, nullptr}, {}, &piece);
  EXPECT_EQ(result.error, ENCODER_REFUSED);
  EXPECT_STREQ(piece.reason, "this format is not encoded in pieces");
  memory_file file;
  output_sink out = make_sink(memory_target(file));
  piece_join join;
  EXPECT_FALSE(start_join(plan, pieces, out, &join));
  EXPECT_STREQ(sink_failure_text(out), "this format is not encoded in pieces");
}

#if LOOPCUT_HAS_FLAC

// A music-like archive, made as it is read: nothing of it need be kept.
int read_archive(void*, int64_t offset, unsigned char* buffer, int32_t n) {
  fill_synthetic(buffer, offset, n, synthetic_content::tones_and_noise, track_table.data(), TRACK_COUNT);
  return 0;
}

constexpr audio_source ARCHIVE = {read_archive, nullptr};

// What a test cuts: track 31 (index 30) as it is, or, to keep the run
// short, a few seconds of it: an intro of 3 seconds and a loop of 4, so that
// its passes, fade and tail come within 20 seconds.
struct piece_case {
  const char* name;
  run_options options;
  int32_t level;
  int32_t piece_frames;  // what the plan is asked for
  bool short_track;
  bool loop_points = false;
  bool cover = false;
  bool replaygain = false;
  bool seekable = true;
};

track_plan plan_case(const piece_case& c, const cover_image* cover) {
  output_options output;
  output.format = find_format("flac");
  output.settings = {{"flac-level", c.level}};
  output.loop_points = c.loop_points;
  output.replaygain = c.replaygain;
  track_plan plan = plan_track(30, c.options, output, c.cover ? cover : nullptr);
  if (c.short_track) {
    const int32_t start = plan.range.start;
    plan.range = {start, start + 3 * BYTES_PER_SECOND, start + 7 * BYTES_PER_SECOND};
    plan.encoding.data_bytes = track_data_size(plan.range, plan.options);
    plan.encoding.loop_start_frame = loop_start_frame(plan.range);
    plan.encoding.loop_frames = loop_end_frame(plan.range) + 1 - loop_start_frame(plan.range);
  }
  return plan;
}

struct file_result {
  memory_file file;
  std::string failure;  // "" when the file was written
};

// The measured loudness's tags, as values that a run could give, in place.
bool give_loudness(const track_plan& plan, file_result& made) {
  const track_loudness loudness = {-14.25, 0.5, -15.5, 0.75};
  output_sink out = make_sink(memory_target(made.file));
  if (write_loudness(plan, loudness_tag_list(loudness_tags::replaygain, &loudness), out)) return true;
  made.failure = sink_failure_text(out);
  return false;
}

// The file one encoder writes, as a run writes it today.
file_result one_encoder(const track_plan& plan, bool seekable) {
  file_result made;
  const fade_gain_table gains = run_fade_gains(plan.options);
  output_sink out = make_sink(memory_target(made.file, seekable));
  if (render_track(plan, ARCHIVE, gains, out).failed != failed_stream::none) made.failure = sink_failure_text(out);
  return made;
}

// The file in pieces, as a front end would make it: `threads` workers (none:
// this thread alone) take the pieces in `order` and, where the file can seek,
// the MD5 first; the writer joins each piece as soon as it and every one
// before it are ready, while later ones are still being encoded.
file_result in_pieces(const track_plan& plan, const piece_plan& pieces, const std::vector<int32_t>& order,
                      int threads, bool seekable) {
  const fade_gain_table gains = run_fade_gains(plan.options);
  std::vector<encoded_piece> encoded(static_cast<size_t>(pieces.count));
  std::vector<char> ready(static_cast<size_t>(pieces.count), 0);
  unsigned char digest[MD5_BYTES] = {};
  bool digest_ready = !seekable;
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<int32_t> next{seekable ? -1 : 0};  // -1: the MD5
  const auto work = [&] {
    for (int32_t job = next++; job < pieces.count; job = next++) {
      if (job < 0) {
        track_audio_md5(plan, ARCHIVE, gains, digest);
      } else {
        const int32_t k = order[static_cast<size_t>(job)];
        encode_piece(plan, pieces, k, ARCHIVE, gains, &encoded[static_cast<size_t>(k)]);
      }
      const std::lock_guard<std::mutex> lock(mutex);
      if (job < 0) digest_ready = true;
      else ready[static_cast<size_t>(order[static_cast<size_t>(job)])] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) workers.emplace_back(work);
  if (threads == 0) work();

  file_result made;
  output_sink out = make_sink(memory_target(made.file, seekable));
  piece_join join;
  bool written = start_join(plan, pieces, out, &join);
  for (int32_t k = 0; k < pieces.count && written; ++k) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ready[static_cast<size_t>(k)] != 0; });
    lock.unlock();
    written = join_piece(join, encoded[static_cast<size_t>(k)]);
    std::vector<unsigned char>().swap(encoded[static_cast<size_t>(k)].bytes);  // joined: its memory goes
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return digest_ready; });
  }
  if (join.state != nullptr) written = finish_join(join, seekable ? digest : nullptr, written) && written;
  for (std::thread& worker : workers) worker.join();
  if (!written) made.failure = sink_failure_text(out);
  return made;
}

// A scrambled order of n pieces: the odd ones backwards, then the even ones.
std::vector<int32_t> scrambled(int32_t n) {
  std::vector<int32_t> order;
  for (int32_t k = n - 1 - (n % 2 == 0 ? 0 : 1); k >= 1; k -= 2) order.push_back(k);
  for (int32_t k = 0; k < n; k += 2) order.push_back(k);
  return order;
}

#ifdef __EMSCRIPTEN__
constexpr int TEST_THREADS = 0;  // the web build has no threads: one after the other
#else
constexpr int TEST_THREADS = 4;
#endif

// Two seconds a piece: a short track's 20 seconds in about ten, which cross
// its passes and begin inside the fade and the tail.
constexpr int32_t SHORT_PIECES = 2 * SAMPLE_RATE;

const piece_case CASES[] = {
    // Every level: the passes, and a tail that goes round the loop.
    {"level 0", {3, -5, 1, 31, 31}, 0, SHORT_PIECES, true},
    {"level 1, loose mid-side stereo", {3, -5, 1, 31, 31}, 1, SHORT_PIECES, true},
    {"level 2", {3, -5, 1, 31, 31}, 2, SHORT_PIECES, true},
    {"level 3", {3, -5, 1, 31, 31}, 3, SHORT_PIECES, true},
    {"level 4, loose mid-side stereo", {3, -5, 1, 31, 31}, 4, SHORT_PIECES, true},
    {"level 5", {3, -5, 1, 31, 31}, 5, SHORT_PIECES, true},
    {"level 6", {3, -5, 1, 31, 31}, 6, SHORT_PIECES, true},
    {"level 7", {3, -5, 1, 31, 31}, 7, SHORT_PIECES, true},
    {"level 8", {3, -5, 1, 31, 31}, 8, SHORT_PIECES, true},
    // A fade longer than the loop, reaching back into the passes before.
    {"a fade in the passes", {3, 6, 2, 31, 31}, 5, SHORT_PIECES, true},
    // The whole track, cut as a run cuts it, its loop marked, with a cover,
    // the loudness given in place afterwards.
    {"the whole track, tagged", {1, -3, 3, 31, 31}, 5, PIECE_FRAMES, false, true, true, true},
    {"the whole track at level 4", {1, 0, 0, 31, 31}, 4, PIECE_FRAMES, false, true},
    // The form written where the file cannot seek (--stdout): no seek table,
    // no checksum, the stream info as it began.
    {"a pipe, level 1", {3, -5, 1, 31, 31}, 1, SHORT_PIECES, true, true, false, false, false},
    {"a pipe, level 4", {3, -5, 1, 31, 31}, 4, SHORT_PIECES, true, true, false, false, false},
    {"a pipe, level 8", {3, -5, 1, 31, 31}, 8, SHORT_PIECES, true, false, true, false, false},
};

// One case: the file one encoder writes, and the same in pieces, in order
// on this thread and scrambled on several.
void expect_the_same_bytes(const piece_case& c, const cover_image& cover) {
  const track_plan plan = plan_case(c, &cover);
  const piece_plan pieces = plan_pieces(plan, c.piece_frames);
  ASSERT_GT(pieces.count, 1);
  ASSERT_EQ(pieces.frames, plan.encoding.data_bytes / BYTES_PER_FRAME);
  const file_result whole = one_encoder(plan, c.seekable);
  ASSERT_EQ(whole.failure, "");
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "on several threads, scrambled" : "one after the other, in order");
    std::vector<int32_t> order(static_cast<size_t>(pieces.count));
    for (int32_t k = 0; k < pieces.count; ++k) order[static_cast<size_t>(k)] = k;
    file_result joined = in_pieces(plan, pieces, threaded ? scrambled(pieces.count) : order,
                                   threaded ? TEST_THREADS : 0, c.seekable);
    ASSERT_EQ(joined.failure, "");
    ASSERT_EQ(joined.file.bytes.size(), whole.file.bytes.size());
    const auto differs = std::mismatch(joined.file.bytes.begin(), joined.file.bytes.end(), whole.file.bytes.begin());
    EXPECT_TRUE(differs.first == joined.file.bytes.end())
        << "first difference at byte " << (differs.first - joined.file.bytes.begin()) << " of "
        << joined.file.bytes.size();
    if (c.replaygain) {
      file_result given = whole;
      ASSERT_TRUE(give_loudness(plan, given)) << given.failure;
      ASSERT_NE(given.file.bytes, whole.file.bytes);
      ASSERT_TRUE(give_loudness(plan, joined)) << joined.failure;
      EXPECT_TRUE(joined.file.bytes == given.file.bytes) << "after the loudness";
    }
  }
}

bool stop_at_once(void*) { return true; }

// A piece out of its place is refused, and nothing of it written; a piece
// whose render was stopped fails with ECANCELED, and so does the file it
// is joined into.
TEST(FlacPieces, AJoinTakesOnlyTheNextPieceAndPassesOnAPiecesFailure) {
  const cover_image cover = {};
  const track_plan plan = plan_case(CASES[0], &cover);
  const piece_plan pieces = plan_pieces(plan, SHORT_PIECES);
  ASSERT_GT(pieces.count, 2);
  std::vector<encoded_piece> encoded(2);
  for (int32_t k = 0; k < 2; ++k) {
    ASSERT_EQ(encode_piece(plan, pieces, k, ARCHIVE, run_fade_gains(plan.options), &encoded[static_cast<size_t>(k)])
                  .failed,
              failed_stream::none);
  }
  memory_file file;
  output_sink out = make_sink(memory_target(file));
  piece_join join;
  ASSERT_TRUE(start_join(plan, pieces, out, &join));
  const int64_t start = out.position;
  EXPECT_FALSE(join_piece(join, encoded[1]));
  EXPECT_STREQ(sink_failure_text(out), "a FLAC piece came out of order");
  EXPECT_EQ(out.position, start);
  EXPECT_TRUE(finish_join(join, nullptr, false));

  encoded_piece stopped;
  const render_result result = encode_piece(plan, pieces, 2, ARCHIVE, run_fade_gains(plan.options), &stopped,
                                            {stop_at_once, nullptr, nullptr});
  EXPECT_EQ(result.failed, failed_stream::output);
  EXPECT_EQ(result.error, ECANCELED);
  memory_file other;
  output_sink second = make_sink(memory_target(other));
  ASSERT_TRUE(start_join(plan, pieces, second, &join));
  EXPECT_TRUE(join_piece(join, encoded[0]) && join_piece(join, encoded[1]));
  EXPECT_FALSE(join_piece(join, stopped));
  EXPECT_EQ(second.error, ECANCELED);
  EXPECT_TRUE(finish_join(join, nullptr, false));
}

// At level 4, whose loose mid-side stereo decides on every fourth frame, a
// plan asks for pieces of 10 frames and gets 8; a piece that a plan of its
// own would begin between two decisions is refused, not written otherwise.
TEST(FlacPieces, BeginOnlyWhereTheEncoderDecidesAfresh) {
  const cover_image cover = {};
  const track_plan plan = plan_case(CASES[4], &cover);
  ASSERT_EQ(plan.encoding.settings[0], 4);
  EXPECT_EQ(plan_pieces(plan, 10 * 4096).piece_frames, 8 * 4096);
  const piece_plan between = {plan.encoding.data_bytes / BYTES_PER_FRAME, 10 * 4096, 2};
  encoded_piece piece;
  EXPECT_EQ(encode_piece(plan, between, 0, ARCHIVE, run_fade_gains(plan.options), &piece).failed,
            failed_stream::none);
  EXPECT_EQ(encode_piece(plan, between, 1, ARCHIVE, run_fade_gains(plan.options), &piece).error, ENCODER_REFUSED);
  EXPECT_STREQ(piece.reason, "a FLAC piece must begin where the encoder starts afresh");
}

TEST(FlacPieces, JoinIntoTheBytesOneEncoderWrites) {
  const cover_image cover = {std::vector<unsigned char>(70000, 0x5A), "image/png", 640, 480, 24, 0};
  for (const piece_case& c : CASES) {
    SCOPED_TRACE(c.name);
    expect_the_same_bytes(c, cover);
  }
}

#endif

}  // namespace
