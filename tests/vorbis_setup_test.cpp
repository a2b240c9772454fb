// The packet bounds read from a setup header, against the packets libvorbis
// really writes for full-scale white noise, the costliest input there is.
#include "formats/vorbis_setup.h"

#include <gtest/gtest.h>

#if LOOPCUT_HAS_VORBIS

#include <vorbis/vorbisenc.h>

#include <vector>

#include "synthetic_audio.h"

namespace {

struct encoded_stream {
  std::vector<unsigned char> setup;
  int32_t block_sizes[2];
  std::vector<std::vector<unsigned char>> packets;
  std::vector<long> packet_blocks;  // each packet's block size, as libvorbis reads it
};

// Encodes `seconds` of white noise at `quality` (-1 to 10) with libvorbis.
encoded_stream encode_noise(int quality, int seconds) {
  encoded_stream out;
  vorbis_info info;
  vorbis_info_init(&info);
  EXPECT_EQ(vorbis_encode_init_vbr(&info, 2, 44100, static_cast<float>(quality) / 10.0f), 0);
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block block;
  vorbis_block_init(&dsp, &block);
  ogg_packet id, comments, setup;
  vorbis_analysis_headerout(&dsp, &comment, &id, &comments, &setup);
  out.setup.assign(setup.packet, setup.packet + setup.bytes);
  out.block_sizes[0] = vorbis_info_blocksize(&info, 0);
  out.block_sizes[1] = vorbis_info_blocksize(&info, 1);
  const auto drain = [&] {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        out.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
        out.packet_blocks.push_back(vorbis_packet_blocksize(&info, &packet));
      }
    }
  };
  uint32_t frame = 0;
  for (int s = 0; s < seconds; ++s) {
    float** channels = vorbis_analysis_buffer(&dsp, 44100);
    for (int i = 0; i < 44100; ++i, ++frame) {
      const uint32_t bits = synthetic_frame_bits(frame);
      channels[0][i] = static_cast<float>(static_cast<int16_t>(bits & 0xFFFF)) / 32768.0f;
      channels[1][i] = static_cast<float>(static_cast<int16_t>(bits >> 16)) / 32768.0f;
    }
    vorbis_analysis_wrote(&dsp, 44100);
    drain();
  }
  vorbis_analysis_wrote(&dsp, 0);
  drain();
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

int ilog(uint32_t x) {
  int bits = 0;
  for (; x != 0; x >>= 1) ++bits;
  return bits;
}

TEST(VorbisSetup, NoPacketOfNoiseExceedsItsModesBoundAtAnyQuality) {
  for (int quality = -1; quality <= 10; ++quality) {
    SCOPED_TRACE(quality);
    const encoded_stream stream = encode_noise(quality, 3);
    const std::vector<vorbis_mode_bound> modes =
        vorbis_mode_bounds(stream.setup.data(), stream.setup.size(), 2, stream.block_sizes[0], stream.block_sizes[1]);
    ASSERT_GE(modes.size(), 2u);
    ASSERT_GT(stream.packets.size(), 50u);
    for (size_t k = 0; k < stream.packets.size(); ++k) {
      const std::vector<unsigned char>& packet = stream.packets[k];
      // An audio packet: a 0 bit, then the mode's number in ilog(modes - 1) bits.
      ASSERT_EQ(packet[0] & 1, 0);
      const uint32_t mode = (packet[0] >> 1) & ((1u << ilog(static_cast<uint32_t>(modes.size() - 1))) - 1);
      ASSERT_LT(mode, modes.size());
      EXPECT_EQ(modes[mode].block_size, stream.packet_blocks[k]) << "packet " << k;
      EXPECT_LE(static_cast<int64_t>(packet.size()) * 8, modes[mode].bits) << "packet " << k;
    }
  }
}

TEST(VorbisSetup, AHeaderThatIsCutShortOrWrongGivesNoBound) {
  const encoded_stream stream = encode_noise(6, 1);
  const std::vector<unsigned char>& setup = stream.setup;
  ASSERT_FALSE(vorbis_mode_bounds(setup.data(), setup.size(), 2, 256, 2048).empty());
  EXPECT_TRUE(vorbis_mode_bounds(setup.data(), setup.size() - 1, 2, 256, 2048).empty());
  EXPECT_TRUE(vorbis_mode_bounds(setup.data(), setup.size() / 2, 2, 256, 2048).empty());
  std::vector<unsigned char> wrong = setup;
  wrong[0] = 3;  // a comment header's type
  EXPECT_TRUE(vorbis_mode_bounds(wrong.data(), wrong.size(), 2, 256, 2048).empty());
  wrong = setup;
  wrong[8] ^= 0x42;  // the first codebook's sync pattern
  EXPECT_TRUE(vorbis_mode_bounds(wrong.data(), wrong.size(), 2, 256, 2048).empty());
}

}  // namespace

#endif
