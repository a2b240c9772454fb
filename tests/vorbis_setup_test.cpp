// The packet bounds read from a setup header, against the packets libvorbis
// really writes for full-scale white noise, the costliest input there is.
#include "formats/vorbis_setup.h"

#include <gtest/gtest.h>

#include <vector>

using namespace loopcut;

namespace {

// Bits packed as Vorbis packs its headers: each value's least significant
// bit first, from the first byte's lowest bit on.
struct bit_writer {
  std::vector<unsigned char> bytes;
  size_t bits = 0;
  void put(uint64_t value, int count) {
    for (int i = 0; i < count; ++i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      bytes.back() = static_cast<unsigned char>(bytes.back() | (((value >> i) & 1u) << (bits % 8)));
    }
  }
};

// A small setup header for two channels made by hand from the Vorbis I
// layout, whose bounds are worked out below: four codebooks (lengths one by
// one, sparse, ordered; lookups of type 1 and 2), a floor of each type, a
// residue of each type, two mappings, a short mode and a long one.
std::vector<unsigned char> hand_made_setup() {
  bit_writer w;
  w.put(5, 8);
  for (const char c : {'v', 'o', 'r', 'b', 'i', 's'}) w.put(static_cast<unsigned char>(c), 8);
  w.put(4 - 1, 8);  // codebooks
  // Book 0: 1 dimension, 4 entries, each 2 bits long. Longest 2.
  w.put(0x564342, 24), w.put(1, 16), w.put(4, 24), w.put(0, 1), w.put(0, 1);
  for (int e = 0; e < 4; ++e) w.put(2 - 1, 5);
  w.put(0, 4);
  // Book 1: 2 dimensions, 4 entries, sparse: 3 bits, unused, 5 bits, 1 bit.
  // Longest 5. Lookup 1: 2 values (2^2 <= 4 < 3^2) of 4 bits.
  w.put(0x564342, 24), w.put(2, 16), w.put(4, 24), w.put(0, 1), w.put(1, 1);
  w.put(1, 1), w.put(3 - 1, 5), w.put(0, 1), w.put(1, 1), w.put(5 - 1, 5), w.put(1, 1), w.put(1 - 1, 5);
  w.put(1, 4), w.put(0, 32), w.put(0, 32), w.put(4 - 1, 4), w.put(0, 1), w.put(0x5A, 8);
  // Book 2: 4 dimensions, 16 entries, ordered from 3 bits: 2 of 3 bits (a
  // count in ilog(16) = 5 bits), none of 4 and 14 of 5 (ilog(14) = 4 bits
  // each). Longest 5. Lookup 2: 16 * 4 values of 1 bit.
  w.put(0x564342, 24), w.put(4, 16), w.put(16, 24), w.put(1, 1), w.put(3 - 1, 5);
  w.put(2, 5), w.put(0, 4), w.put(14, 4);
  w.put(2, 4), w.put(0, 32), w.put(0, 32), w.put(1 - 1, 4), w.put(0, 1), w.put(0, 32), w.put(0, 32);
  // Book 3: 8 dimensions, 2 entries of 1 and 7 bits. Longest 7.
  w.put(0x564342, 24), w.put(8, 16), w.put(2, 24), w.put(0, 1), w.put(0, 1), w.put(1 - 1, 5), w.put(7 - 1, 5);
  w.put(0, 4);
  w.put(1 - 1, 6), w.put(0, 16);  // the time domain transforms, one, unused
  w.put(2 - 1, 6);                // floors
  // Floor 0, of type 1: partitions of class 0 and class 1, range bits 7.
  // Class 0: 2 dimensions, a master book (book 0, 2 bits) choosing among no
  // book and book 1 (5 bits): 2 + 2 * 5 = 12 bits. Class 1: 3 dimensions,
  // book 3 alone: 3 * 7 = 21 bits. The multiplier 2 makes the range 128:
  // 1 + 2 * ilog(127) = 15 bits first. 15 + 12 + 21 = 48 bits a channel.
  w.put(1, 16), w.put(2, 5), w.put(0, 4), w.put(1, 4);
  w.put(2 - 1, 3), w.put(1, 2), w.put(0, 8), w.put(0, 8), w.put(1 + 1, 8);
  w.put(3 - 1, 3), w.put(0, 2), w.put(3 + 1, 8);
  w.put(2 - 1, 2), w.put(7, 4);
  for (const int x : {10, 20, 30, 40, 50}) w.put(static_cast<uint64_t>(x), 7);  // 2 + 3 X values
  // Floor 1, of type 0: order 10, 20 amplitude bits, books 2 and 3 chosen in
  // ilog(2) = 2 bits: 20 + 2 + max(ceil(10 / 4) * 5, ceil(10 / 8) * 7) = 37.
  w.put(0, 16), w.put(10, 8), w.put(44100, 16), w.put(256, 16), w.put(20, 6), w.put(100, 8), w.put(2 - 1, 4);
  w.put(2, 8), w.put(3, 8);
  w.put(3 - 1, 6);  // residues
  // Residue 0, of type 0: values 0 to 128 in partitions of 16, classified
  // by book 0 (1 dimension, 2 bits). Class 0: book 1 in stage 0,
  // 8 * 5 = 40 bits; class 1: books 2, 3 and 1 in stages 0, 1 and 3,
  // 4 * 5 + 2 * 7 + 8 * 5 = 74 bits.
  w.put(0, 16), w.put(0, 24), w.put(128, 24), w.put(16 - 1, 24), w.put(2 - 1, 6), w.put(0, 8);
  w.put(0b001, 3), w.put(0, 1), w.put(0b011, 3), w.put(1, 1), w.put(0b00001, 5);
  w.put(1, 8), w.put(2, 8), w.put(3, 8), w.put(1, 8);
  // Residue 1, of type 1: values 32 to 2000 in partitions of 32, classified
  // by book 3 (8 dimensions, 7 bits); book 2 in stage 2: 8 * 5 = 40 bits.
  w.put(1, 16), w.put(32, 24), w.put(2000, 24), w.put(32 - 1, 24), w.put(1 - 1, 6), w.put(3, 8);
  w.put(0b100, 3), w.put(0, 1), w.put(2, 8);
  // Residue 2, of type 2: values 0 to 1500 of the channels interleaved, in
  // partitions of 64, classified by book 1 (2 dimensions, 5 bits); book 3
  // in stage 0: 8 * 7 = 56 bits.
  w.put(2, 16), w.put(0, 24), w.put(1500, 24), w.put(64 - 1, 24), w.put(1 - 1, 6), w.put(1, 8);
  w.put(0b001, 3), w.put(0, 1), w.put(3, 8);
  w.put(2 - 1, 6);  // mappings
  // Mapping 0: one submap, floor 1 and residue 2, the channels coupled
  // (magnitude 0, angle 1, ilog(1) = 1 bit each).
  w.put(0, 16), w.put(0, 1), w.put(1, 1), w.put(1 - 1, 8), w.put(0, 1), w.put(1, 1), w.put(0, 2);
  w.put(0, 8), w.put(1, 8), w.put(2, 8);
  // Mapping 1: two submaps, a channel each: floor 0 with residue 0, floor 0
  // with residue 1.
  w.put(0, 16), w.put(1, 1), w.put(2 - 1, 4), w.put(0, 1), w.put(0, 2), w.put(0, 4), w.put(1, 4);
  w.put(0, 8), w.put(0, 8), w.put(0, 8), w.put(0, 8), w.put(0, 8), w.put(1, 8);
  w.put(2 - 1, 6);  // modes
  w.put(0, 1), w.put(0, 16), w.put(0, 16), w.put(1, 8);  // short blocks, mapping 1
  w.put(1, 1), w.put(0, 16), w.put(0, 16), w.put(0, 8);  // long blocks, mapping 0
  w.put(1, 1);                                            // the framing bit
  return w.bytes;
}

// Worked out on paper from the header above, blocks of 256 and 2048:
// - the short mode: the packet type and ilog(1) = 1 bit of mode; a floor 0
//   per channel, 2 * 48; residue 0 on channel 0's 128 values, 8 partitions,
//   8 class words of 2 bits and 8 * 74 bits, 608; residue 1 on channel 1's
//   values 32 to 128, 3 partitions, one class word of 7 bits and 3 * 40,
//   127: 2 + 96 + 608 + 127 = 833 bits;
// - the long mode: 2 bits more for the neighbours' windows; a floor 1 per
//   channel, 2 * 37; residue 2 on both channels' 1024 values interleaved,
//   2048, of which values 0 to 1500 are coded: 23 partitions, 12 class words
//   of 5 bits and 23 * 56, 1348: 4 + 74 + 1348 = 1426 bits.
TEST(VorbisSetup, AHandMadeHeadersBoundsAreThoseWorkedOutOnPaper) {
  const std::vector<unsigned char> setup = hand_made_setup();
  const std::vector<vorbis_mode_bound> modes = vorbis_mode_bounds(setup.data(), setup.size(), 2, 256, 2048);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].block_size, 256);
  EXPECT_EQ(modes[0].bits, 833);
  EXPECT_EQ(modes[1].block_size, 2048);
  EXPECT_EQ(modes[1].bits, 1426);
  // Cut short by a byte, it is no header.
  EXPECT_TRUE(vorbis_mode_bounds(setup.data(), setup.size() - 1, 2, 256, 2048).empty());
}

}  // namespace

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
