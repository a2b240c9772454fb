// The codec libraries as each build links them (Debian's natively, built from
// Debian's sources in the cross builds): each one that is present does a
// second of real work here, checked by what its output must be, so that a
// build that links a library wrongly or builds it broken fails under qemu and
// Wine as well as natively.
#include "shared/little_endian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "ogg_page_list.h"

#if LOOPCUT_HAS_VORBIS
#include <vorbis/vorbisenc.h>
#endif
#if LOOPCUT_HAS_OPUS
#include <opusenc.h>
#endif
#if LOOPCUT_HAS_MP3
#include <lame/lame.h>
#endif
#if LOOPCUT_HAS_EBUR128
#include <ebur128.h>
#endif

namespace {

constexpr int RATE = 44100;

// A library that the build was asked for but did not find is a skipped test
// here, and a failure under CI (the CI environment variable set), where every
// library is installed.
bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

#define REQUIRE_LIBRARY(has, wanted, name)                                   \
  if (!(has)) {                                                              \
    if ((wanted) && running_under_ci()) FAIL() << name " was not found";     \
    GTEST_SKIP() << name " is not in this build";                            \
  }

// The helpers below serve the libraries present; a build without them has
// them unused.

// One second of a stereo sine, left and right in opposite phase, peak 0.5.
[[maybe_unused]] float sine_sample(int frame, int channel) {
  const double value = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * frame / RATE);
  return static_cast<float>(channel == 0 ? value : -value);
}

#if LOOPCUT_HAS_VORBIS
// Encodes the second into an Ogg Vorbis stream, pages and all.
std::vector<unsigned char> vorbis_encode() {
  std::vector<unsigned char> out;
  vorbis_info info;
  vorbis_info_init(&info);
  EXPECT_EQ(vorbis_encode_init_vbr(&info, 2, RATE, 0.4f), 0);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1);
  ogg_page page;
  auto take_pages = [&](bool flush) {
    while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
      out.insert(out.end(), page.header, page.header + page.header_len);
      out.insert(out.end(), page.body, page.body + page.body_len);
    }
  };
  ogg_packet headers[3];
  vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
  // The identification header alone on the first page, the others after it.
  ogg_stream_packetin(&stream, &headers[0]);
  take_pages(true);
  ogg_stream_packetin(&stream, &headers[1]);
  ogg_stream_packetin(&stream, &headers[2]);
  take_pages(true);
  auto encode_blocks = [&] {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        ogg_stream_packetin(&stream, &packet);
        take_pages(false);
      }
    }
  };
  for (int frame = 0; frame < RATE; frame += 1024) {
    const int frames = std::min(1024, RATE - frame);
    float** buffer = vorbis_analysis_buffer(&dsp, frames);
    for (int i = 0; i < frames; ++i) {
      for (int channel = 0; channel < 2; ++channel) buffer[channel][i] = sine_sample(frame + i, channel);
    }
    vorbis_analysis_wrote(&dsp, frames);
    encode_blocks();
  }
  vorbis_analysis_wrote(&dsp, 0);  // the end of the stream
  encode_blocks();
  take_pages(true);
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}
#endif

TEST(CodecLibraries, VorbisDecodesBackToTheSecondItEncoded) {
  REQUIRE_LIBRARY(LOOPCUT_HAS_VORBIS, LOOPCUT_WITH_VORBIS, "libvorbis");
#if LOOPCUT_HAS_VORBIS
  const std::vector<unsigned char> stream = vorbis_encode();
  const std::vector<ogg_page_view> pages = ogg_pages(stream);
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pages.front().header_type, 0x02u);  // beginning of stream
  EXPECT_EQ(std::memcmp(stream.data() + pages[0].header_bytes, "\x01vorbis", 7), 0);
  EXPECT_EQ(pages[0].body_bytes, 30u);  // the identification header's size
  EXPECT_EQ(pages.back().header_type & 0x04u, 0x04u);  // end of stream
  EXPECT_EQ(pages.back().granule, static_cast<uint64_t>(RATE));

  // Read back through libogg's own page reader, which checks every CRC, and
  // libvorbis's decoder.
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(stream.size()));
  std::memcpy(buffer, stream.data(), stream.size());
  ogg_sync_wrote(&sync, static_cast<long>(stream.size()));
  ogg_stream_state in;
  ogg_stream_init(&in, 1);
  vorbis_info info;
  vorbis_info_init(&info);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  int headers = 0;
  int64_t last_granule = -1;
  std::vector<float> left;
  ogg_page page;
  int pages_read = 0;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    ++pages_read;
    ASSERT_EQ(ogg_stream_pagein(&in, &page), 0);
    ogg_packet packet;
    while (ogg_stream_packetout(&in, &packet) == 1) {
      if (headers < 3) {
        ASSERT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0) << "header " << headers;
        if (++headers == 3) {
          ASSERT_EQ(vorbis_synthesis_init(&dsp, &info), 0);
          vorbis_block_init(&dsp, &block);
        }
        continue;
      }
      ASSERT_EQ(vorbis_synthesis(&block, &packet), 0);
      vorbis_synthesis_blockin(&dsp, &block);
      float** pcm;
      int frames;
      while ((frames = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
        left.insert(left.end(), pcm[0], pcm[0] + frames);
        vorbis_synthesis_read(&dsp, frames);
      }
      if (packet.granulepos >= 0) last_granule = packet.granulepos;
    }
  }
  EXPECT_EQ(pages_read, static_cast<int>(pages.size()));
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.rate, RATE);
  EXPECT_EQ(last_granule, RATE);
  // The decoder gives whole blocks; the last granule position says where
  // the second ends, and what comes before it is the sine, nearly.
  ASSERT_GE(left.size(), static_cast<size_t>(RATE));
  double signal = 0;
  double error = 0;
  for (int frame = 0; frame < RATE; ++frame) {
    const double expected = sine_sample(frame, 0);
    signal += expected * expected;
    error += (left[static_cast<size_t>(frame)] - expected) * (left[static_cast<size_t>(frame)] - expected);
  }
  EXPECT_GT(10 * std::log10(signal / error), 30.0) << "signal to noise, dB";
  if (headers == 3) {
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ogg_stream_clear(&in);
  ogg_sync_clear(&sync);
#endif
}

#if LOOPCUT_HAS_OPUS
int append_bytes(void* user_data, const unsigned char* bytes, opus_int32 length) {
  auto* out = static_cast<std::vector<unsigned char>*>(user_data);
  out->insert(out->end(), bytes, bytes + length);
  return 0;
}

int close_nothing(void*) { return 0; }
#endif

TEST(CodecLibraries, OpusencWritesOggOpusPagesIntoMemory) {
  REQUIRE_LIBRARY(LOOPCUT_HAS_OPUS, LOOPCUT_WITH_OPUS, "libopusenc");
#if LOOPCUT_HAS_OPUS
  std::vector<unsigned char> stream;
  const OpusEncCallbacks callbacks = {append_bytes, close_nothing};
  OggOpusComments* comments = ope_comments_create();
  ASSERT_NE(comments, nullptr);
  ASSERT_EQ(ope_comments_add(comments, "TITLE", "sine"), OPE_OK);
  int error = 0;
  OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &stream, comments, RATE, 2, 0, &error);
  ASSERT_NE(encoder, nullptr) << ope_strerror(error);
  std::vector<float> pcm(2 * RATE);
  for (int frame = 0; frame < RATE; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      pcm[static_cast<size_t>(2 * frame + channel)] = sine_sample(frame, channel);
    }
  }
  EXPECT_EQ(ope_encoder_write_float(encoder, pcm.data(), RATE), OPE_OK);
  EXPECT_EQ(ope_encoder_drain(encoder), OPE_OK);
  ope_encoder_destroy(encoder);
  ope_comments_destroy(comments);

  // Ogg Opus (RFC 7845): the first page holds OpusHead alone, the second
  // starts OpusTags, pages count up from 0 in one stream, and the last
  // page's granule position is the pre-skip plus the length at 48 kHz.
  const std::vector<ogg_page_view> pages = ogg_pages(stream);
  ASSERT_GE(pages.size(), 3u);
  const unsigned char* head = stream.data() + pages[0].header_bytes;
  ASSERT_EQ(pages[0].body_bytes, 19u);
  EXPECT_EQ(std::memcmp(head, "OpusHead", 8), 0);
  EXPECT_EQ(head[8], 1);  // version
  EXPECT_EQ(head[9], 2);  // channels
  const unsigned pre_skip = load_u16(head + 10);
  EXPECT_EQ(load_u32(head + 12), static_cast<uint32_t>(RATE));  // the input's rate, for players to show
  EXPECT_EQ(head[18], 0);  // mapping family
  EXPECT_EQ(pages[0].header_type, 0x02u);
  EXPECT_EQ(pages[0].granule, 0u);
  EXPECT_EQ(std::memcmp(stream.data() + pages[0].header_bytes + pages[0].body_bytes + pages[1].header_bytes,
                        "OpusTags", 8),
            0);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].serial, pages[0].serial);
    EXPECT_EQ(pages[i].sequence, i);
  }
  EXPECT_EQ(pages.back().header_type & 0x04u, 0x04u);
  EXPECT_EQ(pages.back().granule, pre_skip + 48000u);
#endif
}

TEST(CodecLibraries, LameEncodesASecondWithItsInfoTag) {
  REQUIRE_LIBRARY(LOOPCUT_HAS_MP3, LOOPCUT_WITH_MP3, "libmp3lame");
#if LOOPCUT_HAS_MP3
  lame_t lame = lame_init();
  ASSERT_NE(lame, nullptr);
  lame_set_in_samplerate(lame, RATE);
  lame_set_num_channels(lame, 2);
  lame_set_VBR(lame, vbr_off);
  lame_set_brate(lame, 128);
  ASSERT_EQ(lame_init_params(lame), 0);
  std::vector<short> pcm(2 * RATE);
  for (int frame = 0; frame < RATE; ++frame) {
    for (int channel = 0; channel < 2; ++channel) {
      const long sample = std::lround(32767 * sine_sample(frame, channel));
      pcm[static_cast<size_t>(2 * frame + channel)] = static_cast<short>(sample);
    }
  }
  std::vector<unsigned char> mp3(RATE * 5 / 4 + 7200);
  const int written = lame_encode_buffer_interleaved(lame, pcm.data(), RATE, mp3.data(), static_cast<int>(mp3.size()));
  ASSERT_GE(written, 0);
  const int flushed = lame_encode_flush(lame, mp3.data() + written, static_cast<int>(mp3.size()) - written);
  ASSERT_GE(flushed, 0);
  mp3.resize(static_cast<size_t>(written + flushed));
  std::vector<unsigned char> tag(2048);
  const size_t tag_size = lame_get_lametag_frame(lame, tag.data(), tag.size());
  lame_close(lame);

  // MPEG-1 Layer III frames at 128 kbit/s and 44100 Hz: 0xFFFB, bitrate
  // index 9, rate index 0; 144 * 128000 / 44100 bytes, 417, plus the
  // padding bit. The first frame is the Info tag's (CBR), which
  // lame_get_lametag_frame gives again, filled in, at the same size.
  size_t frames = 0;
  size_t at = 0;
  size_t first_frame_bytes = 0;
  while (at + 4 <= mp3.size()) {
    ASSERT_EQ(mp3[at], 0xFF) << "frame " << frames;
    ASSERT_EQ(mp3[at + 1], 0xFB) << "frame " << frames;
    ASSERT_EQ(mp3[at + 2] & 0xFC, 0x90) << "frame " << frames;
    const size_t bytes = 417u + ((mp3[at + 2] >> 1) & 1u);
    if (frames == 0) first_frame_bytes = bytes;
    at += bytes;
    ++frames;
  }
  EXPECT_EQ(at, mp3.size()) << "the frames end with the stream";
  // 44100 frames and the encoder's delay and padding, in 1152-sample frames,
  // after the tag frame.
  EXPECT_GE(frames, 1u + 39u);
  EXPECT_LE(frames, 1u + 41u);
  ASSERT_GT(tag_size, 0u);
  ASSERT_LE(tag_size, tag.size());
  EXPECT_EQ(tag_size, first_frame_bytes);
  EXPECT_EQ(std::memcmp(tag.data() + 36, "Info", 4), 0);  // after the 4-byte header and 32 bytes of side info
  EXPECT_EQ(std::memcmp(tag.data() + 36 + 120, "LAME", 4), 0);
#endif
}

#if LOOPCUT_HAS_EBUR128
// The K-weighting filter's gain at a frequency, from its two biquads at
// 48 kHz as ITU-R BS.1770-4 gives them: a high shelf, then a high pass.
double k_weighting_power_gain(double frequency) {
  const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * frequency / 48000.0);  // z^-1
  auto biquad = [&](const double b[3], const double a[3]) {
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
  };
  const double shelf_b[3] = {1.53512485958697, -2.69169618940638, 1.19839281085285};
  const double shelf_a[3] = {1.0, -1.69065929318241, 0.73248077421585};
  const double pass_b[3] = {1.0, -2.0, 1.0};
  const double pass_a[3] = {1.0, -1.99004745483398, 0.99007225036621};
  return std::norm(biquad(shelf_b, shelf_a) * biquad(pass_b, pass_a));
}
#endif

TEST(CodecLibraries, Ebur128MeasuresASineAsItsDefinitionSays) {
  REQUIRE_LIBRARY(LOOPCUT_HAS_EBUR128, LOOPCUT_WITH_EBUR128, "libebur128");
#if LOOPCUT_HAS_EBUR128
  // BS.1770's loudness of a steady signal: -0.691 + 10 log10 of the sum over
  // the channels of the K-weighted mean square. A sine of peak A has the mean
  // square A^2 / 2, so a stereo 997 Hz sine at -20 dBFS in both channels
  // reads -20 LUFS: the -0.691 cancels the filter's gain at 997 Hz (EBU Tech
  // 3341 checks meters with such sines: -23 dBFS reads -23.0 LUFS).
  const double frequency = 997.0;
  const double peak = std::pow(10.0, -20.0 / 20.0);
  const double expected = -0.691 + 10.0 * std::log10(2 * peak * peak / 2 * k_weighting_power_gain(frequency));
  EXPECT_NEAR(expected, -20.0, 0.01);
  for (const unsigned long rate : {48000ul, 44100ul}) {
    SCOPED_TRACE(rate);
    ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_I);
    ASSERT_NE(state, nullptr);
    const size_t frames = 5 * rate;
    std::vector<float> pcm(2 * frames);
    for (size_t frame = 0; frame < frames; ++frame) {
      const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(frame) / static_cast<double>(rate);
      pcm[2 * frame] = pcm[2 * frame + 1] = static_cast<float>(peak * std::sin(phase));
    }
    ASSERT_EQ(ebur128_add_frames_float(state, pcm.data(), frames), EBUR128_SUCCESS);
    double loudness = 0;
    ASSERT_EQ(ebur128_loudness_global(state, &loudness), EBUR128_SUCCESS);
    EXPECT_NEAR(loudness, expected, 0.01);
    ebur128_destroy(&state);
  }
#endif
}

}  // namespace
