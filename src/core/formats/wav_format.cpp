#include <algorithm>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "formats/id3v2_tag.h"
#include "formats/wav_header.h"
#include "shared/little_endian.h"

namespace loopcut {

namespace {

struct wav_encoder {
  output_sink* out;
  const track_encoding* track;
};

// The id3 chunk's body: an ID3v2.4 tag of every tag, the cover and the
// loudness (last, so that its values can be given in place), which readers
// show in UTF-8 where the INFO list's bytes have no declared encoding. Only
// where the file is tagged at all. Its `padding` takes up what values
// shorter than their stand-ins leave. In stretches, the cover's picture
// written from where it lies (id3v2_parts).
id3v2_parts id3_tag(const track_encoding& track, int32_t padding = 0) {
  if (track.tags.empty() && track.cover == nullptr && track.loudness.empty()) return {};
  return id3v2_tag_parts(track.tags, track.cover, track.loudness, padding);
}

// The INFO list: the tags whose values are ASCII. Its fields declare no
// encoding, and most of its readers take them as Latin-1, so other text is
// left to the id3 chunk, which holds every tag.
std::vector<unsigned char> info_list(const track_encoding& track) {
  std::vector<tag> ascii;
  for (const tag& t : track.tags) {
    if (std::all_of(t.value.begin(), t.value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      ascii.push_back(t);
    }
  }
  return info_chunk(ascii);
}

int64_t id3_tag_bytes(const track_encoding& track) { return id3v2_tag_bytes(id3_tag(track)); }

int64_t id3_chunk_bytes(const track_encoding& track) {
  const int64_t body = id3_tag_bytes(track);
  return body == 0 ? 0 : 8 + body + (body & 1);
}

// The chunks after the data: the loop's smpl chunk, the tags' INFO list,
// then the id3 chunk, last, so that its values can be the last bytes known.
int64_t trailing_bytes(const track_encoding& track) {
  return (track.loop_points ? SMPL_CHUNK_BYTES : 0) + static_cast<int64_t>(info_list(track).size()) +
         id3_chunk_bytes(track);
}

int64_t wav_file_size(const track_encoding& track) {
  return WAV_HEADER_BYTES + static_cast<int64_t>(track.data_bytes) + trailing_bytes(track);
}

// The header's sizes are final before any audio is read: the file is written
// in one forward sweep.
bool start_wav(output_sink& out, const track_encoding& track, void** encoder) {
  unsigned char header[WAV_HEADER_BYTES];
  write_wav_header(header, track.data_bytes, static_cast<int32_t>(trailing_bytes(track)));
  if (!sink_write(out, header, sizeof header)) return false;
  *encoder = new wav_encoder{&out, &track};
  return true;
}

bool feed_wav(void* encoder, unsigned char* bytes, int32_t n) {
  return sink_write(*static_cast<wav_encoder*>(encoder)->out, bytes, static_cast<size_t>(n));
}

// The id3 chunk, with the tag as it is now.
bool write_id3_chunk(output_sink& out, const track_encoding& track) {
  const id3v2_parts body = id3_tag(track);
  const int64_t bytes = id3v2_tag_bytes(body);
  if (bytes == 0) return true;
  unsigned char header[8] = {'i', 'd', '3', ' '};
  store_u32(header + 4, static_cast<uint32_t>(bytes));
  const unsigned char pad = 0;  // chunks keep an even length
  return sink_write(out, header, sizeof header) && sink_write(out, body.head.data(), body.head.size()) &&
         sink_write(out, body.picture.data(), body.picture.size()) &&
         sink_write(out, body.tail.data(), body.tail.size()) && ((bytes & 1) == 0 || sink_write(out, &pad, 1));
}

// The loudness, measured while the audio was copied, into the id3 chunk at
// the end, which keeps its length: what the values are shorter than their
// stand-ins goes to the tag's padding.
bool write_wav_loudness(output_sink& out, const track_encoding& written, const track_encoding& final) {
  const id3v2_parts before = id3_tag(written);
  const int64_t shorter = id3v2_tag_bytes(before) - id3v2_tag_bytes(id3_tag(final));
  if (shorter < 0) return sink_refuse(out, "the loudness tags do not fit the room the old ones left");
  const id3v2_parts after = id3_tag(final, static_cast<int32_t>(shorter));
  const int64_t at = WAV_HEADER_BYTES + static_cast<int64_t>(written.data_bytes) +
                     (written.loop_points ? SMPL_CHUNK_BYTES : 0) +
                     static_cast<int64_t>(info_list(written).size()) + 8;
  // The cover between the two stretches stays as it is.
  const auto tail_at = at + static_cast<int64_t>(before.head.size() + before.picture.size());
  return sink_rewrite(out, at, before.head, after.head) && sink_rewrite(out, tail_at, before.tail, after.tail);
}

bool finish_wav(void* encoder, bool complete) {
  const wav_encoder wav = *static_cast<wav_encoder*>(encoder);
  delete static_cast<wav_encoder*>(encoder);
  if (!complete) return true;
  if (wav.track->loop_points) {
    unsigned char smpl[SMPL_CHUNK_BYTES];
    write_smpl_chunk(smpl, wav.track->loop_start_frame, wav.track->loop_start_frame + wav.track->loop_frames - 1);
    if (!sink_write(*wav.out, smpl, sizeof smpl)) return false;
  }
  const std::vector<unsigned char> info = info_list(*wav.track);
  return sink_write(*wav.out, info.data(), info.size()) && write_id3_chunk(*wav.out, *wav.track);
}

// A stream that never ends: a header whose sizes say so.
bool start_endless_wav(output_sink& out) {
  unsigned char header[WAV_HEADER_BYTES];
  write_wav_stream_header(header);
  return sink_write(out, header, sizeof header);
}

}  // namespace

constexpr output_format WAV_FORMAT = complete_format({
    .name = "wav",
    .extension = ".wav",
    .summary = "WAV, the archive's samples as they are (the default)",
    .stream_rate = SAMPLE_RATE,
    .encodes = false,
    .always_tagged = false,
    .holds_tag = nullptr,
    .holds_cover = true,
    .loudness = loudness_tags::replaygain,
    .stores_pcm_as_is = true,
    .settings = {},
    .size_bound = wav_file_size,
    .exact_size = true,
    .start = start_wav,
    .feed = feed_wav,
    .finish = finish_wav,
    .write_loudness = write_wav_loudness,
    .start_endless = start_endless_wav,
});

}  // namespace loopcut
