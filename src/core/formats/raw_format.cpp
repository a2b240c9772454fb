#include <string>

#include "formats/format_table.h"

namespace loopcut {

namespace {

struct raw_encoder {
  output_sink* out;
};

bool holds_no_tag(const std::string&) { return false; }

int64_t raw_file_size(const track_encoding& track) { return track.data_bytes; }

bool start_raw(output_sink& out, const track_encoding&, void** encoder) {
  *encoder = new raw_encoder{&out};
  return true;
}

bool feed_raw(void* encoder, unsigned char* bytes, int32_t n) {
  return sink_write(*static_cast<raw_encoder*>(encoder)->out, bytes, static_cast<size_t>(n));
}

bool finish_raw(void* encoder, bool) {
  delete static_cast<raw_encoder*>(encoder);
  return true;
}

bool start_endless_raw(output_sink&) { return true; }  // the samples alone, no header

}  // namespace

// The archive's samples and nothing else, for tools that are told the
// layout (aplay -f cd, sox -t raw -r 44100 -e signed -b 16 -c 2).
constexpr output_format RAW_FORMAT = complete_format({
    .name = "raw",
    .extension = ".raw",
    .summary = "raw PCM, the samples alone: 16-bit stereo little-endian at 44100 Hz",
    .stream_rate = SAMPLE_RATE,
    .encodes = false,
    .always_tagged = false,
    .holds_tag = holds_no_tag,
    .holds_cover = false,
    .loudness = loudness_tags::none,
    .marks_loop = false,
    .stores_pcm_as_is = true,
    .settings = {},
    .size_bound = raw_file_size,
    .exact_size = true,
    .start = start_raw,
    .feed = feed_raw,
    .finish = finish_raw,
    .start_endless = start_endless_raw,
});

}  // namespace loopcut
