// A cover is written from where it lies, never handed to an encoding
// library (which would keep a copy per encoder): the pages, blocks and
// frames that the formats make of it themselves are byte for byte those that
// libogg, libvorbis, libopusenc and libFLAC make when they are handed it,
// which each reference here is, built with the library alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/cover_image.h"
#include "formats/format_table.h"
#include "formats/id3v2_tag.h"
#include "formats/lossy_output.h"
#include "formats/loudness_tags.h"
#include "formats/ogg_pages.h"
#include "memory_target.h"
#include "ogg_page_list.h"
#include "shared/big_endian.h"
#include "shared/little_endian.h"

#if LOOPCUT_HAS_VORBIS
#include <vorbis/vorbisenc.h>
#endif
#if LOOPCUT_HAS_OPUS
#include <opusenc.h>
#endif
#if LOOPCUT_HAS_FLAC
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#endif

using namespace loopcut;

namespace {

// Bytes that look like nothing in particular, the same on every run.
std::vector<unsigned char> noise_bytes(size_t n, uint32_t seed) {
  std::vector<unsigned char> bytes(n);
  for (unsigned char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return bytes;
}

// A cover of `bytes` bytes: a PNG as far as the files say, of no real picture.
cover_image test_cover(size_t bytes) { return {noise_bytes(bytes, 7), "image/png", 640, 480, 24, 0}; }

// A FLAC picture block of the cover, written out here from its layout:
// front cover, the MIME type, no description, size, depth, colours, the
// picture, every number big-endian.
std::vector<unsigned char> picture_block_of(const cover_image& cover) {
  std::vector<unsigned char> block;
  const auto put = [&](uint32_t value) {
    unsigned char bytes[4];
    store_u32_be(bytes, value);
    block.insert(block.end(), bytes, bytes + 4);
  };
  put(3);
  put(static_cast<uint32_t>(std::strlen(cover.mime_type)));
  block.insert(block.end(), cover.mime_type, cover.mime_type + std::strlen(cover.mime_type));
  put(0);
  put(cover.width);
  put(cover.height);
  put(cover.depth);
  put(cover.colors);
  put(static_cast<uint32_t>(cover.data.size()));
  block.insert(block.end(), cover.data.begin(), cover.data.end());
  return block;
}

// RFC 4648 base64, with padding, done the slow way: six bits at a time.
std::string base64_of(const std::vector<unsigned char>& bytes) {
  const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t bit = 0; bit < bytes.size() * 8; bit += 6) {
    int value = 0;
    for (size_t i = bit; i < bit + 6; ++i) {
      const int one = i < bytes.size() * 8 ? (bytes[i / 8] >> (7 - i % 8)) & 1 : 0;
      value = value * 2 + one;
    }
    text += digits[value];
  }
  while (text.size() % 4 != 0) text += '=';
  return text;
}

TEST(CoverStreams, TheCoversTextIsItsPictureBlockInBase64) {
  // The reference itself, against RFC 4648's own examples.
  for (const auto& [plain, coded] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_of({plain.begin(), plain.end()}), coded);
  }
  // Blocks of each length modulo 3, so that each way of ending shows.
  for (const size_t bytes : {size_t{1000}, size_t{1001}, size_t{1002}, size_t{70000}}) {
    SCOPED_TRACE(bytes);
    const cover_image cover = test_cover(bytes);
    const std::string text = base64_of(picture_block_of(cover));
    EXPECT_EQ(picture_block_bytes(cover), static_cast<int64_t>(picture_block_of(cover).size()));
    ASSERT_EQ(picture_text_bytes(cover), static_cast<int64_t>(text.size()));
    // Whole, and in stretches that begin and end anywhere in a group.
    for (const auto& [at, n] : std::vector<std::pair<size_t, size_t>>{
             {0, text.size()}, {0, 1}, {1, 2}, {3, 5}, {41, 7}, {text.size() - 3, 3}, {text.size() - 1, 1}}) {
      std::string part(n, '?');
      picture_text(cover, static_cast<int64_t>(at), n, reinterpret_cast<unsigned char*>(part.data()));
      EXPECT_EQ(part, text.substr(at, n)) << "from " << at;
    }
  }
}

#if LOOPCUT_HAS_VORBIS
// The pages that libogg makes of packets flushed after a stream's first
// page: the reference for write_header_pages.
std::vector<unsigned char> libogg_pages_after_the_first(const std::vector<std::vector<unsigned char>>& packets,
                                                        int serial) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  std::vector<unsigned char> out;
  ogg_page page;
  unsigned char first[30] = {1};
  ogg_packet packet = {first, sizeof first, 1, 0, 0, 0};
  ogg_stream_packetin(&stream, &packet);
  while (ogg_stream_flush(&stream, &page) != 0) {
  }
  for (const std::vector<unsigned char>& bytes : packets) {
    packet = {const_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()), 0, 0, 0, 0};
    ogg_stream_packetin(&stream, &packet);
  }
  while (ogg_stream_flush(&stream, &page) != 0) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
  ogg_stream_clear(&stream);
  return out;
}

TEST(CoverStreams, HeaderPagesAreLaidOutAsLibOggFlushesAStreamsHeaders) {
  // Packets that end just short of, on and just past a lacing value and a
  // page; that span pages; two that share one; one of no bytes.
  const std::vector<std::vector<size_t>> cases = {
      {0},     {1},           {254},       {255},       {256},          {510},        {65024},
      {65025}, {65026},       {130050},    {300000, 3000}, {64770, 255}, {10, 64770, 5}, {65025, 0, 1}};
  for (const std::vector<size_t>& lengths : cases) {
    SCOPED_TRACE(testing::PrintToString(lengths));
    std::vector<std::vector<unsigned char>> packets;
    std::vector<long_packet> ours;
    for (const size_t length : lengths) {
      packets.push_back(noise_bytes(length, static_cast<uint32_t>(length)));
      ours.push_back({{packets.back(), nullptr}});
    }
    memory_file file;
    output_sink sink = make_sink(memory_target(file));
    const int64_t written = write_header_pages(sink, 0x1234567, 1, ours);
    ASSERT_TRUE(sink_flush(sink));
    EXPECT_EQ(file.bytes, libogg_pages_after_the_first(packets, 0x1234567));
    EXPECT_EQ(written, static_cast<int64_t>(ogg_pages(file.bytes).size()));
  }
  // A cover's stretch among bytes of their own, as the comment header has it.
  const cover_image cover = test_cover(200000);
  const std::string text = base64_of(picture_block_of(cover));
  const std::vector<unsigned char> before = noise_bytes(300, 1);
  const std::vector<unsigned char> after = noise_bytes(40, 2);
  long_packet packet = {{before, nullptr}, {{}, &cover}, {after, nullptr}};
  std::vector<unsigned char> whole = before;
  whole.insert(whole.end(), text.begin(), text.end());
  whole.insert(whole.end(), after.begin(), after.end());
  memory_file file;
  output_sink sink = make_sink(memory_target(file));
  ASSERT_GT(write_header_pages(sink, 99, 1, {&packet, 1}), 4);
  ASSERT_TRUE(sink_flush(sink));
  EXPECT_EQ(file.bytes, libogg_pages_after_the_first({whole}, 99));
}

// Pages written again for packets that differ only outside the cover: the
// same bytes as pages written afresh, and only the pages that hold the
// changed bytes are touched.
TEST(CoverStreams, HeaderPagesWrittenAgainMatchFreshOnesAndWriteOnlyWhatChanged) {
  const cover_image cover = test_cover(300000);
  const long_packet before = {{noise_bytes(100, 1), nullptr}, {{}, &cover}, {noise_bytes(60, 2), nullptr}};
  long_packet after = before;
  after.back().bytes[10] ^= 0xFF;
  after.front().bytes[5] ^= 0xFF;
  memory_file file;
  output_sink sink = make_sink(memory_target(file));
  ASSERT_GT(write_header_pages(sink, 5, 1, {&before, 1}), 6);
  ASSERT_TRUE(sink_flush(sink));
  memory_file fresh;
  output_sink fresh_sink = make_sink(memory_target(fresh));
  write_header_pages(fresh_sink, 5, 1, {&after, 1});
  ASSERT_TRUE(sink_flush(fresh_sink));
  ASSERT_NE(file.bytes, fresh.bytes);
  file.writes = 0;
  ASSERT_TRUE(rewrite_header_pages(sink, 0, 5, 1, {&before, 1}, {&after, 1}));
  EXPECT_EQ(file.bytes, fresh.bytes);
  EXPECT_EQ(file.writes, 2);  // the first page and the last
  long_packet longer = after;
  longer.back().bytes.push_back(0);
  EXPECT_FALSE(rewrite_header_pages(sink, 0, 5, 1, {&before, 1}, {&longer, 1}));
}
#endif

#if LOOPCUT_HAS_VORBIS || LOOPCUT_HAS_OPUS || LOOPCUT_HAS_FLAC
// One second of a tone with a little noise, as PCM frames.
std::vector<unsigned char> tone_frames() {
  std::vector<unsigned char> pcm(44100 * 4);
  const std::vector<unsigned char> noise = noise_bytes(pcm.size() / 2, 3);
  for (size_t i = 0; i < pcm.size() / 4; ++i) {
    const auto left = static_cast<int16_t>(static_cast<int>((i * 37) % 2000) * 8 - 8000 + noise[2 * i]);
    const auto right = static_cast<int16_t>(-left / 2 + noise[2 * i + 1]);
    store_i16(&pcm[4 * i], left);
    store_i16(&pcm[4 * i + 2], right);
  }
  return pcm;
}

// A track of that second, its loop marked, tags of its own, the cover, and
// the loudness's stand-ins in `loudness` style.
track_encoding covered_track(const cover_image* cover, loudness_tags loudness, int32_t setting) {
  track_encoding track;
  track.data_bytes = 44100 * 4;
  track.loop_start_frame = 11025;
  track.loop_frames = 22050;
  track.loop_points = true;
  track.tags = {{"TITLE", "Cover test"}, {"TRACKNUMBER", "3"}, {"TRACKTOTAL", "31"},
                {"ENCODER", "loopcut test"}, {"ALBUM", "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"}};
  track.loudness = loudness_tag_list(loudness, nullptr);
  track.settings[0] = setting;
  track.cover = cover;
  return track;
}

// The file that `format` writes for `track` into `file`, fed a few frames
// at a time as the renderer feeds it.
void encode(const output_format& format, const track_encoding& track, output_sink& sink) {
  void* encoder = nullptr;
  ASSERT_TRUE(format.start(sink, track, &encoder)) << sink_failure_text(sink);
  std::vector<unsigned char> pcm = tone_frames();
  for (size_t at = 0; at < pcm.size(); at += 17640) {
    ASSERT_TRUE(format.feed(encoder, pcm.data() + at, 17640)) << sink_failure_text(sink);
  }
  ASSERT_TRUE(format.finish(encoder, true)) << sink_failure_text(sink);
  ASSERT_TRUE(sink_flush(sink));
}

// The track's comments in the order the files hold them, the cover's as
// its reference text, with the loop in `loop_start` and `loop_length`.
std::vector<std::pair<std::string, std::string>> comments_of(const track_encoding& track, const std::string& loop_start,
                                                             const std::string& loop_length) {
  std::vector<std::pair<std::string, std::string>> comments = {{"LOOPSTART", loop_start},
                                                               {"LOOPLENGTH", loop_length}};
  for (const tag& t : track.tags) comments.emplace_back(t.name, t.value);
  if (track.cover != nullptr) comments.emplace_back("METADATA_BLOCK_PICTURE", base64_of(picture_block_of(*track.cover)));
  for (const tag& t : track.loudness) comments.emplace_back(t.name, t.value);
  return comments;
}

#if LOOPCUT_HAS_VORBIS || LOOPCUT_HAS_OPUS
// The pages of the stream are numbered 0 on without a gap, the last one
// ends it, and each has its checksum (ogg_pages).
void expect_whole_stream(const std::vector<unsigned char>& stream) {
  const std::vector<ogg_page_view> pages = ogg_pages(stream);
  ASSERT_GT(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].sequence, i);
  EXPECT_EQ(pages.back().header_type & 0x04u, 0x04u);
}
#endif

const track_loudness MEASURED = {-20.25, 0.5, -19.5, 0.75};
#endif

#if LOOPCUT_HAS_VORBIS
// libvorbis's three headers for `comments` at quality 6, the comment header
// padded with zero bytes to `comment_length` where that is longer, paged by
// libogg as a stream of `serial` begins; the comment header's length into
// `*own_length`.
std::vector<unsigned char> libvorbis_headers(const std::vector<std::pair<std::string, std::string>>& comments,
                                             int serial, long comment_length, long* own_length) {
  vorbis_info info;
  vorbis_info_init(&info);
  EXPECT_EQ(vorbis_encode_init_vbr(&info, 2, 44100, 0.6f), 0);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  for (const auto& [name, value] : comments) vorbis_comment_add_tag(&comment, name.c_str(), value.c_str());
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  ogg_packet headers[3];
  vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
  *own_length = headers[1].bytes;
  std::vector<unsigned char> padded(headers[1].packet, headers[1].packet + headers[1].bytes);
  if (comment_length > headers[1].bytes) padded.resize(static_cast<size_t>(comment_length), 0);
  headers[1].packet = padded.data();
  headers[1].bytes = static_cast<long>(padded.size());
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  std::vector<unsigned char> out;
  ogg_page page;
  for (ogg_packet& header : headers) ogg_stream_packetin(&stream, &header);
  while (ogg_stream_flush(&stream, &page) != 0) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
  ogg_stream_clear(&stream);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

TEST(CoverStreams, OggVorbisHeadersAreThoseLibvorbisAndLibOggMakeWithTheCover) {
  const cover_image cover = test_cover(300000);
  const track_encoding track = covered_track(&cover, loudness_tags::replaygain, 6);
  memory_file file;
  output_sink sink = make_sink(memory_target(file));
  encode(OGG_FORMAT, track, sink);
  long written_length = 0;
  const std::vector<unsigned char> headers =
      libvorbis_headers(comments_of(track, "11025", "22050"), ogg_serial(track), 0, &written_length);
  ASSERT_GT(file.bytes.size(), headers.size());
  EXPECT_TRUE(std::equal(headers.begin(), headers.end(), file.bytes.begin()));
  expect_whole_stream(file.bytes);
  // The audio starts on a page of its own, right after the headers.
  bool page_there = false;
  for (const ogg_page_view& page : ogg_pages(file.bytes)) page_there = page_there || page.at == headers.size();
  EXPECT_TRUE(page_there);

  // The loudness written in place: the comment header as libvorbis makes it
  // with the values, padded to its old length; the audio as it was.
  track_encoding final = track;
  final.loudness = loudness_tag_list(loudness_tags::replaygain, &MEASURED);
  const std::vector<unsigned char> audio(file.bytes.begin() + static_cast<long>(headers.size()), file.bytes.end());
  ASSERT_TRUE(OGG_FORMAT.write_loudness(sink, track, final)) << sink_failure_text(sink);
  long final_length = 0;
  const std::vector<unsigned char> final_headers =
      libvorbis_headers(comments_of(final, "11025", "22050"), ogg_serial(track), written_length, &final_length);
  ASSERT_LT(final_length, written_length);
  ASSERT_EQ(final_headers.size(), headers.size());
  EXPECT_TRUE(std::equal(final_headers.begin(), final_headers.end(), file.bytes.begin()));
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.bytes.begin() + static_cast<long>(headers.size())));
}
#endif

#if LOOPCUT_HAS_OPUS
int append_to(void* user_data, const unsigned char* bytes, opus_int32 n) {
  auto& out = *static_cast<std::vector<unsigned char>*>(user_data);
  out.insert(out.end(), bytes, bytes + n);
  return 0;
}

int close_nothing(void*) { return 0; }

// The headers that libopusenc writes for a stream of `serial` with
// `comments`, its comment header padded with `padding` bytes.
std::vector<unsigned char> libopusenc_headers(const std::vector<std::pair<std::string, std::string>>& comments,
                                              int serial, int padding) {
  std::vector<unsigned char> out;
  OggOpusComments* list = ope_comments_create();
  for (const auto& [name, value] : comments) EXPECT_EQ(ope_comments_add(list, name.c_str(), value.c_str()), OPE_OK);
  const OpusEncCallbacks callbacks = {append_to, close_nothing};
  int error = 0;
  OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &out, list, 44100, 2, 0, &error);
  EXPECT_NE(encoder, nullptr);
  EXPECT_EQ(ope_encoder_ctl(encoder, OPE_SET_SERIALNO(serial)), OPE_OK);
  EXPECT_EQ(ope_encoder_ctl(encoder, OPE_SET_COMMENT_PADDING(padding)), OPE_OK);
  EXPECT_EQ(ope_encoder_flush_header(encoder), OPE_OK);
  ope_encoder_destroy(encoder);
  ope_comments_destroy(list);
  return out;
}

// OpusTags's pages: everything after the first page of `headers`.
std::vector<unsigned char> tag_pages(const std::vector<unsigned char>& headers) {
  const std::vector<ogg_page_view> pages = ogg_pages(headers);
  if (pages.size() < 2) return {};
  return {headers.begin() + static_cast<long>(pages[1].at), headers.end()};
}

TEST(CoverStreams, OpusTagsAreThoseLibopusencWritesWithTheCover) {
  const cover_image cover = test_cover(300000);
  const track_encoding track = covered_track(&cover, loudness_tags::r128, 160);
  memory_file file;
  output_sink sink = make_sink(memory_target(file));
  encode(OPUS_FORMAT, track, sink);
  // The loop at 48 kHz: 11025 and 33075 frames are 12000 and 36000 samples.
  const std::vector<unsigned char> tags =
      tag_pages(libopusenc_headers(comments_of(track, "12000", "24000"), ogg_serial(track), 512));
  ASSERT_GT(ogg_pages(tags).size(), 5u);
  const std::vector<ogg_page_view> pages = ogg_pages(file.bytes);
  ASSERT_GT(pages.size(), 1u);
  const auto tags_at = static_cast<long>(pages[1].at);
  ASSERT_GT(file.bytes.size(), pages[1].at + tags.size());
  EXPECT_TRUE(std::equal(tags.begin(), tags.end(), file.bytes.begin() + tags_at));
  expect_whole_stream(file.bytes);

  // The loudness written in place: the values' room, which they are
  // shorter than the stand-ins, goes to the padding.
  track_encoding final = track;
  final.loudness = loudness_tag_list(loudness_tags::r128, &MEASURED);
  size_t shorter = 0;
  for (size_t i = 0; i < track.loudness.size(); ++i) shorter += track.loudness[i].value.size() - final.loudness[i].value.size();
  ASSERT_GT(shorter, 0u);
  ASSERT_TRUE(OPUS_FORMAT.write_loudness(sink, track, final)) << sink_failure_text(sink);
  const std::vector<unsigned char> final_tags = tag_pages(
      libopusenc_headers(comments_of(final, "12000", "24000"), ogg_serial(track), 512 + static_cast<int>(shorter)));
  ASSERT_EQ(final_tags.size(), tags.size());
  EXPECT_TRUE(std::equal(final_tags.begin(), final_tags.end(), file.bytes.begin() + tags_at));
  expect_whole_stream(file.bytes);
}
#endif

#if LOOPCUT_HAS_FLAC
struct flac_output {
  std::vector<unsigned char> bytes;
  size_t at = 0;
};

FLAC__StreamEncoderWriteStatus write_flac(const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t n, uint32_t,
                                          uint32_t, void* context) {
  auto& out = *static_cast<flac_output*>(context);
  if (out.bytes.size() < out.at + n) out.bytes.resize(out.at + n);
  std::memcpy(out.bytes.data() + out.at, bytes, n);
  out.at += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_flac(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* context) {
  static_cast<flac_output*>(context)->at = static_cast<size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_flac(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* context) {
  *offset = static_cast<flac_output*>(context)->at;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// libFLAC's file at level 5 for the track's second, handed the tags, the
// cover as a picture block and the other blocks in the order the files keep
// them: the tags, the padding where the loudness is to follow, the picture,
// the seek table (a point every 10 s) where the file can seek, the padding
// of 8 KiB otherwise.
std::vector<unsigned char> libflac_file(const track_encoding& track, bool seekable) {
  const std::vector<std::pair<std::string, std::string>> comments = comments_of(track, "11025", "22050");
  FLAC__StreamMetadata* tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  for (const auto& [name, value] : comments) {
    if (name == "METADATA_BLOCK_PICTURE") continue;
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    EXPECT_TRUE(FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()));
    EXPECT_TRUE(FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false));
  }
  FLAC__StreamMetadata* padding = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
  padding->length = 8192;
  FLAC__StreamMetadata* picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
  picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
  picture->data.picture.width = track.cover->width;
  picture->data.picture.height = track.cover->height;
  picture->data.picture.depth = track.cover->depth;
  picture->data.picture.colors = track.cover->colors;
  std::string mime = track.cover->mime_type;
  EXPECT_TRUE(FLAC__metadata_object_picture_set_mime_type(picture, mime.data(), true));
  std::vector<unsigned char> data = track.cover->data;
  EXPECT_TRUE(FLAC__metadata_object_picture_set_data(picture, data.data(), static_cast<FLAC__uint32>(data.size()), true));
  FLAC__StreamMetadata* seek_table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  EXPECT_TRUE(FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(seek_table, 441000, 44100));
  EXPECT_TRUE(FLAC__metadata_object_seektable_template_sort(seek_table, true));
  std::vector<FLAC__StreamMetadata*> blocks = {tags};
  if (!track.loudness.empty()) blocks.push_back(padding);
  blocks.push_back(picture);
  if (seekable) blocks.push_back(seek_table);
  if (track.loudness.empty()) blocks.push_back(padding);
  FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
  EXPECT_TRUE(FLAC__stream_encoder_set_channels(encoder, 2) && FLAC__stream_encoder_set_bits_per_sample(encoder, 16) &&
              FLAC__stream_encoder_set_sample_rate(encoder, 44100) &&
              FLAC__stream_encoder_set_compression_level(encoder, 5) &&
              FLAC__stream_encoder_set_total_samples_estimate(encoder, 44100) &&
              FLAC__stream_encoder_set_metadata(encoder, blocks.data(), static_cast<uint32_t>(blocks.size())));
  flac_output out;
  EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, write_flac, seekable ? seek_flac : nullptr,
                                             seekable ? tell_flac : nullptr, nullptr, &out),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  const std::vector<unsigned char> pcm = tone_frames();
  std::vector<FLAC__int32> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = load_i16(&pcm[2 * i]);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, samples.data(), 44100));
  EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
  FLAC__stream_encoder_delete(encoder);
  for (FLAC__StreamMetadata* block : {tags, padding, picture, seek_table}) FLAC__metadata_object_delete(block);
  return out.bytes;
}

// Every way the files order their blocks: the cover among them, and last,
// where a stream that cannot seek has its padding after the tags.
TEST(CoverStreams, FlacFilesAreThoseLibFlacWritesWhenHandedThePicture) {
  const cover_image cover = test_cover(300000);
  for (const bool seekable : {true, false}) {
    for (const loudness_tags loudness : {loudness_tags::none, loudness_tags::replaygain}) {
      SCOPED_TRACE(std::string(seekable ? "a file" : "a stream") +
                   (loudness == loudness_tags::none ? "" : ", the loudness to follow"));
      const track_encoding track = covered_track(&cover, loudness, 5);
      memory_file file;
      output_sink sink = make_sink(memory_target(file, seekable));
      encode(FLAC_FORMAT, track, sink);
      EXPECT_EQ(file.bytes, libflac_file(track, seekable));
    }
  }
}
#endif

// MP3's tag holds the cover's own bytes, not a copy.
TEST(CoverStreams, AnId3v2TagPointsAtTheCoverItHolds) {
  const cover_image cover = test_cover(5000);
  const tag tags[] = {{"TITLE", "x"}};
  const id3v2_parts parts = id3v2_tag_parts(tags, &cover, {}, 16);
  EXPECT_EQ(parts.picture.data(), cover.data.data());
  EXPECT_EQ(parts.picture.size(), cover.data.size());
}

}  // namespace
