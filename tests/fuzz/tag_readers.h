// Readers of the structures that carry a file's tags, each written from its
// format's own definition and apart from the tool's writers, for the tag
// target's property: what they read back is what went in. Each returns ""
// when the structure is whole, else why not.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using byte_span = std::span<const unsigned char>;

struct read_tag {
  std::string name;
  std::string value;
};

// A Vorbis comment list: the vendor string's length and text, the number of
// comments, then each one's length and "NAME=value" (a name of 0x20..0x7D
// without '=', a value of UTF-8), all lengths little-endian 32 bits.
// `*end` is where the list ends in `bytes`.
std::string read_vorbis_comments(byte_span bytes, std::string* vendor, std::vector<read_tag>* comments, size_t* end);

// An Ogg stream of one logical bitstream, as its framing defines it: every
// page's capture pattern, version 0, CRC, the one serial number, the page
// numbers in sequence, the first page alone beginning the stream and the last
// alone ending it, and a packet that goes on across pages marked so on the
// next. Each packet with the granule position of the page it ends on and
// whether it ends that page.
struct ogg_packet_read {
  std::vector<unsigned char> bytes;
  int64_t granule;
  bool ends_page;
};
std::string read_ogg_packets(byte_span stream, std::vector<ogg_packet_read>* packets);

// A FLAC stream's metadata: "fLaC", the blocks up to the one marked last,
// the stream info first (34 bytes); the audio begins after them with a
// frame's sync code, at `*audio_at`.
struct flac_block {
  int type;
  byte_span body;
};
std::string read_flac_blocks(byte_span file, std::vector<flac_block>* blocks, size_t* audio_at);

// A FLAC picture block's fields, also what a Vorbis comment's
// METADATA_BLOCK_PICTURE holds in base64.
struct picture_read {
  uint32_t type = 0;
  std::string mime;
  std::string description;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t colors = 0;
  std::vector<unsigned char> data;
};
std::string read_picture(byte_span body, picture_read* picture);

// Base64 with its padding (RFC 4648), into bytes.
std::string decode_base64(std::string_view text, std::vector<unsigned char>* bytes);

// A RIFF WAVE file's chunks in order: the RIFF size is the file's, every
// chunk lies within it, one of odd length is followed by a pad byte.
struct riff_chunk {
  std::string id;
  byte_span body;
};
std::string read_riff(byte_span file, std::vector<riff_chunk>* chunks);

// A "LIST" chunk of type "INFO": each field's id and its text, which ends
// with a NUL within the field (padded to an even length).
std::string read_info_list(byte_span body, std::vector<read_tag>* fields);

// An ID3v2.4 tag at the start of `bytes`: its header (no flags), its frames,
// then nothing but padding. Each frame as its kind defines it: a text frame
// (T..., TXXX with its description) its values, NUL-separated, in UTF-8; a
// comment or lyric (COMM, USLT) its language, description and one text; a
// picture (APIC) its MIME type, type, description and data.
struct id3_frame {
  std::string id;
  std::string language;
  std::string description;
  std::vector<std::string> values;
  std::string mime;
  int picture_type = -1;
  std::vector<unsigned char> data;
};
std::string read_id3v2(byte_span bytes, std::vector<id3_frame>* frames, size_t* tag_bytes);
