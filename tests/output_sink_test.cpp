// The sink every format writes through: what reaches its target, and when;
// positions and seeks; the target's own copies; and the first failure kept
// with its words.
#include "formats/output_sink.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "memory_target.h"
#include "shared/types.h"

using namespace loopcut;

namespace {

bool put(output_sink& sink, const std::string& text) {
  return sink_write(sink, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string text_of(const memory_file& file) { return std::string(file.bytes.begin(), file.bytes.end()); }

TEST(OutputSink, GathersSmallWritesAndPassesLargeOnes) {
  memory_file file;
  output_sink sink = make_sink(memory_target(file));
  ASSERT_TRUE(put(sink, "RIFF"));
  ASSERT_TRUE(put(sink, "....WAVE"));
  EXPECT_EQ(file.writes, 0);  // gathered
  EXPECT_EQ(sink.position, 12);
  // A write that would overflow what is gathered sends it first, then goes
  // straight through; the target sees the bytes in order.
  const std::vector<unsigned char> large(SINK_BUFFER_BYTES, 'x');
  ASSERT_TRUE(sink_write(sink, large.data(), large.size()));
  EXPECT_EQ(file.writes, 2);
  ASSERT_TRUE(put(sink, "tail"));
  ASSERT_TRUE(sink_flush(sink));
  EXPECT_EQ(file.writes, 3);
  EXPECT_EQ(text_of(file), "RIFF....WAVE" + std::string(SINK_BUFFER_BYTES, 'x') + "tail");
  EXPECT_EQ(sink.length, static_cast<int64_t>(16 + SINK_BUFFER_BYTES));
}

TEST(OutputSink, SeeksBackToFinishAHeaderAndOnToTheEnd) {
  memory_file file;
  output_sink sink = make_sink(memory_target(file));
  ASSERT_TRUE(put(sink, "head____body"));
  ASSERT_TRUE(sink_seek(sink, 4));
  ASSERT_TRUE(put(sink, "SIZE"));
  EXPECT_EQ(sink.length, 12);  // going back leaves the length
  ASSERT_TRUE(sink_seek(sink, sink.length));
  ASSERT_TRUE(put(sink, "end"));
  ASSERT_TRUE(sink_flush(sink));
  EXPECT_EQ(text_of(file), "headSIZEbodyend");

  // A target that cannot seek (a pipe) refuses it, and the sink stays failed.
  memory_file pipe;
  output_sink stream = make_sink(memory_target(pipe, false));
  ASSERT_TRUE(put(stream, "head"));
  EXPECT_FALSE(sink_seek(stream, 0));
  EXPECT_EQ(stream.error, ESPIPE);
  EXPECT_FALSE(put(stream, "more"));
  EXPECT_EQ(text_of(pipe), "head");  // what came before the seek was handed on
}

// The target's own copy lands after what was gathered, at the position.
int32_t copy_letters(void* context, int64_t offset, int64_t archive_offset, int32_t n) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const int32_t count = std::min(n, 5);  // stops early, as a copy may
  write_to_memory(context, offset, reinterpret_cast<const unsigned char*>(letters.data()) + archive_offset,
                  static_cast<size_t>(count));
  return count;
}

TEST(OutputSink, TheTargetsCopyFollowsWhatWasGathered) {
  memory_file file;
  output_sink sink = make_sink({write_to_memory, copy_letters, &file, true});
  ASSERT_TRUE(sink_can_copy(sink));
  ASSERT_TRUE(put(sink, "<"));
  EXPECT_EQ(sink_copy(sink, 2, 10), 5);
  ASSERT_TRUE(put(sink, ">"));
  ASSERT_TRUE(sink_flush(sink));
  EXPECT_EQ(text_of(file), "<cdefg>");
  EXPECT_EQ(sink.length, 7);

  memory_file plain;
  output_sink without = make_sink(memory_target(plain));
  EXPECT_FALSE(sink_can_copy(without));
  EXPECT_EQ(sink_copy(without, 0, 10), 0);
}

TEST(OutputSink, KeepsTheFirstFailureWithItsWords) {
  memory_file full;
  full.room = 10;
  output_sink sink = make_sink(memory_target(full));
  ASSERT_TRUE(put(sink, "0123456789abc"));  // gathered: the target has not refused yet
  EXPECT_FALSE(sink_flush(sink));
  EXPECT_EQ(sink.error, ENOSPC);
  EXPECT_STREQ(sink_failure_text(sink), std::strerror(ENOSPC));
  // A later refusal does not replace it.
  EXPECT_FALSE(sink_refuse(sink, "the Vorbis encoder refused the comment header"));
  EXPECT_EQ(sink.error, ENOSPC);

  memory_file file;
  output_sink refused = make_sink(memory_target(file));
  EXPECT_FALSE(sink_refuse(refused, "the Vorbis encoder refused the comment header"));
  EXPECT_EQ(refused.error, ENCODER_REFUSED);
  EXPECT_STREQ(sink_failure_text(refused), "the Vorbis encoder refused the comment header");
  EXPECT_FALSE(put(refused, "x"));
  EXPECT_EQ(file.writes, 0);
}

}  // namespace
