/*
 * Turns a stream of writes, many of them small, into fewer writes at explicit offsets of a target.
 * Bytes gather in `pending` until the buffer would overflow, a seek or copy needs them out, or
 * sink_flush is called, so a caller must flush before it counts the output as written. Position
 * and length include the gathered bytes. The first failure is kept, and later writes, seeks and
 * copies do not reach the target.
 */
#include "formats/output_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace loopcut {

namespace {

bool failed(const output_sink& sink) { return sink.error != 0; }

// The target's write, in one piece or noted as the sink's failure.
bool put(output_sink& sink, int64_t offset, const unsigned char* bytes, size_t n) {
  if (n == 0) return true;
  const int error = sink.target.write_at(sink.target.context, offset, bytes, n);
  return error == 0 || sink_fail(sink, error);
}

int write_to_memory(void* context, int64_t offset, const unsigned char* bytes, size_t n) {
  auto& memory = *static_cast<std::vector<unsigned char>*>(context);
  const auto end = static_cast<size_t>(offset) + n;
  // Grows only as far as the write reaches: 4 bytes at offset 10 of a 6-byte vector make it 14
  // long, with zeros in the gap.
  if (memory.size() < end) memory.resize(end);
  std::copy(bytes, bytes + n, memory.begin() + static_cast<std::ptrdiff_t>(offset));
  return 0;
}

}  // namespace

output_sink memory_sink(std::vector<unsigned char>& bytes) { return make_sink({write_to_memory, nullptr, &bytes, true}); }

output_sink make_sink(sink_target target) {
  output_sink sink;
  sink.target = target;
  return sink;
}

sink_handle open_sink(sink_target target) { return sink_handle(new output_sink(make_sink(target))); }

void free_sink(output_sink* sink) { delete sink; }

int64_t sink_length(const output_sink& sink) { return sink.length; }

int sink_error(const output_sink& sink) { return sink.error; }

bool sink_fail(output_sink& sink, int error, const char* reason) {
  if (!failed(sink)) {
    // 0 stands for no failure, so a caller that passes 0 still leaves a mark, as EIO.
    sink.error = error != 0 ? error : EIO;
    sink.reason = reason;
  }
  return false;
}

bool sink_refuse(output_sink& sink, const char* reason) { return sink_fail(sink, ENCODER_REFUSED, reason); }

bool sink_flush(output_sink& sink) {
  if (failed(sink)) return false;
  const bool ok = put(sink, sink.pending_at, sink.pending.data(), sink.pending.size());
  sink.pending.clear();
  return ok;
}

void sink_trim(output_sink& sink) {
  if (sink.pending.empty()) std::vector<unsigned char>().swap(sink.pending);
}

bool sink_write(output_sink& sink, const unsigned char* bytes, size_t n) {
  if (failed(sink)) return false;
  const bool gathered = !sink.pending.empty();
  // With 60000 bytes gathered, 10000 more would pass 65536, so the 60000 go out first and the
  // 10000 start a new buffer. This also keeps a large direct write behind the bytes that came
  // before it.
  if (gathered && sink.pending.size() + n > SINK_BUFFER_BYTES && !sink_flush(sink)) return false;
  if (sink.pending.empty() && n >= SINK_BUFFER_BYTES) {
    // Large writes go straight to the target: gathering would only copy them.
    if (!put(sink, sink.position, bytes, n)) return false;
  } else {
    if (sink.pending.empty()) {
      if (sink.pending.capacity() < SINK_BUFFER_BYTES) sink.pending.reserve(SINK_BUFFER_BYTES);
      sink.pending_at = sink.position;
    }
    sink.pending.insert(sink.pending.end(), bytes, bytes + n);
  }
  sink.position += static_cast<int64_t>(n);
  sink.length = std::max(sink.length, sink.position);
  return true;
}

bool sink_seek(output_sink& sink, int64_t offset) {
  // Gathered bytes run on from `pending_at` without a gap, so they must go out before the position
  // jumps.
  if (!sink_flush(sink)) return false;
  if (!sink.target.seekable) return sink_fail(sink, ESPIPE);
  sink.position = offset;
  return true;
}

bool sink_rewrite(output_sink& sink, int64_t offset, std::span<const unsigned char> before,
                  std::span<const unsigned char> after) {
  if (before.size() != after.size()) return sink_refuse(sink, "the new tags do not fit the room the old ones left");
  size_t first = 0;
  while (first < after.size() && before[first] == after[first]) ++first;
  size_t end = after.size();
  while (end > first && before[end - 1] == after[end - 1]) --end;
  if (first == end) return true;
  // From `abcdef` to `abXYef`, first is 2 and end is 4: two bytes go to offset + 2. The position
  // then stays behind them, not at the end of the file.
  return sink_seek(sink, offset + static_cast<int64_t>(first)) && sink_write(sink, after.data() + first, end - first) &&
         sink_flush(sink);
}

bool sink_can_copy(const output_sink& sink) { return sink.target.copy_at != nullptr; }

int32_t sink_copy(output_sink& sink, int64_t archive_offset, int32_t n) {
  // Flushed first so that the target holds what precedes the copy. A short count is not noted as a
  // failure; the position moves only by what was taken.
  if (!sink_can_copy(sink) || !sink_flush(sink)) return 0;
  const int32_t copied = sink.target.copy_at(sink.target.context, sink.position, archive_offset, n);
  sink.position += copied;
  sink.length = std::max(sink.length, sink.position);
  return copied;
}

const char* sink_failure_text(const output_sink& sink) {
  return sink.reason != nullptr ? sink.reason : error_text(sink.error);
}

}  // namespace loopcut
