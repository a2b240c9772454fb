/*
 * Strict parsers that take a byte buffer apart and stop at the first breach of its layout, giving
 * the reason as text. Each walks an offset forward and tests that bytes exist before it reads
 * them. They nest through their callers: a chunk from read_riff goes on to read_info_list or
 * read_id3v2, a FLAC block or Ogg packet to read_vorbis_comments, and a base64 comment value
 * through decode_base64 to read_picture. Nothing is shared between calls. After a failure the
 * output arguments may be partly filled, and the bodies of blocks and chunks are views that need
 * the input buffer to stay alive.
 */
#include "tag_readers.h"

#include <cstring>

#include "fuzz_support.h"
#include "ogg_page_list.h"
#include "shared/big_endian.h"
#include "shared/little_endian.h"

namespace {

std::string text_of(byte_span bytes) { return std::string(bytes.begin(), bytes.end()); }

// Text that would run past the end counts as not there, so this may be called before any size
// check. A match also proves that at + n bytes exist, which callers below rely on.
bool same_text(byte_span bytes, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return at + n <= bytes.size() && std::memcmp(bytes.data() + at, text, n) == 0;
}

// An ID3v2 syncsafe number: four bytes of seven bits each.
bool syncsafe(byte_span bytes, size_t at, uint32_t* value) {
  *value = 0;
  // The caller must have made sure of four bytes at `at`; nothing here checks it. Bytes 00 00 02
  // 01 give 2 * 128 + 1 = 257.
  for (size_t i = 0; i < 4; ++i) {
    if ((bytes[at + i] & 0x80) != 0) return false;
    *value = (*value << 7) | bytes[at + i];
  }
  return true;
}

std::vector<std::string> split_on_nul(const std::string& text) {
  // Starting with one part means empty text yields one empty value, not none. A NUL at the end
  // likewise adds an empty last value: "a", NUL gives "a" and "".
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '\0') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A NUL-ended string from `text` at `*at`, which moves past the NUL.
bool ended_string(const std::string& text, size_t* at, std::string* out) {
  const size_t end = text.find('\0', *at);
  if (end == std::string::npos) return false;
  *out = text.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

// `id` must not be empty, since its first character is read; read_id3v2 passes four characters it
// has already checked.
std::string read_frame(const std::string& id, const std::string& body, id3_frame* frame) {
  frame->id = id;
  if (body.empty()) return "frame " + id + " is empty";
  const auto encoding = static_cast<unsigned char>(body[0]);
  if (id == "APIC") {
    // Its MIME type is ISO 8859-1, ended by a NUL; then the picture's type,
    // a description in the frame's encoding, and the data.
    size_t at = 1;
    // A NUL as the last byte would leave `at` at the body's end, so the second test is what lets
    // the picture's type be read by index.
    if (!ended_string(body, &at, &frame->mime) || at >= body.size()) return "APIC's MIME type is cut short";
    frame->picture_type = static_cast<unsigned char>(body[at++]);
    if (!ended_string(body, &at, &frame->description)) return "APIC's description is cut short";
    frame->data.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
    return "";
  }
  if (encoding != 3) return "frame " + id + " is not in UTF-8 (encoding " + std::to_string(encoding) + ")";
  if (id == "COMM" || id == "USLT") {
    // One encoding byte and three of language come before the description, which is why it starts
    // at 4.
    if (body.size() < 4) return "frame " + id + " has no language";
    frame->language = body.substr(1, 3);
    size_t at = 4;
    if (!ended_string(body, &at, &frame->description)) return "frame " + id + "'s description is cut short";
    // Unlike the other text frames this is not split, so a NUL inside the text stays in the value
    // and shows up in a comparison.
    frame->values = {body.substr(at)};  // one text, whatever it holds
  } else if (id == "TXXX") {
    size_t at = 1;
    if (!ended_string(body, &at, &frame->description)) return "TXXX's description is cut short";
    frame->values = split_on_nul(body.substr(at));
  } else if (id[0] == 'T') {
    frame->values = split_on_nul(body.substr(1));
  } else {
    // A frame of another kind is no error: it is kept with its id alone and no values.
    return "";
  }
  for (const std::string& value : frame->values) {
    if (!well_formed_utf8(value)) return "frame " + id + " holds text that is not UTF-8";
  }
  return "";
}

}  // namespace

std::string read_vorbis_comments(byte_span bytes, std::string* vendor, std::vector<read_tag>* comments, size_t* end) {
  size_t at = 0;
  const auto length = [&](uint32_t* value) {
    if (at + 4 > bytes.size()) return false;
    *value = load_u32(bytes.data() + at);
    at += 4;
    return true;
  };
  uint32_t n = 0;
  // `at` never exceeds the size here, so the subtraction cannot wrap; comparing with what is left
  // also avoids a sum of `at` and `n` that could overflow.
  if (!length(&n) || n > bytes.size() - at) return "the vendor string runs past the end";
  *vendor = text_of(bytes.subspan(at, n));
  at += n;
  uint32_t count = 0;
  if (!length(&count)) return "the number of comments is missing";
  comments->clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (!length(&n) || n > bytes.size() - at) return "comment " + std::to_string(i) + " runs past the end";
    const std::string comment = text_of(bytes.subspan(at, n));
    at += n;
    const size_t equals = comment.find('=');
    // Only the first '=' divides name from value, so "A=b=c" is A with "b=c". An '=' at 0 would
    // mean an empty name.
    if (equals == std::string::npos || equals == 0) return "comment " + std::to_string(i) + " has no NAME=";
    for (size_t k = 0; k < equals; ++k) {
      // A byte of 0x80 or more is refused whether char is signed or not: it is either negative, so
      // below 0x20, or above 0x7D.
      if (comment[k] < 0x20 || comment[k] > 0x7D) return "comment " + std::to_string(i) + "'s name has a bad byte";
    }
    const std::string value = comment.substr(equals + 1);
    if (!well_formed_utf8(value)) return "comment " + std::to_string(i) + "'s value is not UTF-8";
    comments->push_back({comment.substr(0, equals), value});
  }
  *end = at;
  return "";
}

std::string read_ogg_packets(byte_span stream, std::vector<ogg_packet_read>* packets) {
  packets->clear();
  size_t at = 0;
  uint32_t serial = 0;
  uint32_t sequence = 0;
  // This and `packet` outlive each page, so that a packet begun on one page can be finished on a
  // later one.
  bool open_packet = false;  // the last page ended inside a packet
  std::vector<unsigned char> packet;
  bool ended = false;
  while (at < stream.size()) {
    const std::string where = "the page at byte " + std::to_string(at);
    if (ended) return where + " follows the end of the stream";
    if (!same_text(stream, at, "OggS") || at + 27 > stream.size()) return where + " has no capture pattern";
    const unsigned char* header = stream.data() + at;
    if (header[4] != 0) return where + " is not of version 0";
    const unsigned type = header[5];
    const size_t segments = header[26];
    // The lacing table has to lie within the stream before the loop below sums it. Lacing values
    // 255 and 10 make a body of 265 bytes and a page of 27 + 2 + 265 = 294.
    if (at + 27 + segments > stream.size()) return where + " has its lacing cut short";
    size_t body_bytes = 0;
    for (size_t i = 0; i < segments; ++i) body_bytes += header[27 + i];
    const size_t page_bytes = 27 + segments + body_bytes;
    if (at + page_bytes > stream.size()) return where + " is cut short";
    if (ogg_page_crc(stream.data() + at, page_bytes) != load_u32(header + 22)) return where + " fails its CRC";
    const bool first = at == 0;
    // The flag must be set on the page at byte 0 and clear on every later one; both mismatches end
    // here.
    if (((type & 2) != 0) != first) return where + (first ? " does not begin the stream" : " begins it again");
    if (first) serial = load_u32(header + 14);
    if (load_u32(header + 14) != serial) return where + " is of another stream";
    if (load_u32(header + 18) != sequence++) return where + " is out of sequence";
    if (((type & 1) != 0) != open_packet) return where + " is wrongly marked as going on (or not) with a packet";
    const auto granule = static_cast<int64_t>(uint64_t{load_u32(header + 6)} | uint64_t{load_u32(header + 10)} << 32);
    const unsigned char* body = header + 27 + segments;
    size_t from = 0;
    for (size_t i = 0; i < segments; ++i) {
      packet.insert(packet.end(), body + from, body + from + header[27 + i]);
      from += header[27 + i];
      // A value below 255 closes the packet, while 255 means more follows. A packet of exactly 255
      // bytes therefore needs a 0 after it, which adds no bytes but closes it.
      if (header[27 + i] < 255) {
        packets->push_back({packet, granule, i + 1 == segments});
        packet.clear();
      }
    }
    open_packet = segments > 0 && header[27 + segments - 1] == 255;
    ended = (type & 4) != 0;
    at += page_bytes;
  }
  if (open_packet) return "the stream ends inside a packet";
  // An empty stream also ends up here, as the loop never ran.
  if (!ended) return "the stream's last page does not end it";
  return "";
}

std::string read_flac_blocks(byte_span file, std::vector<flac_block>* blocks, size_t* audio_at) {
  blocks->clear();
  if (!same_text(file, 0, "fLaC")) return "no fLaC at the start";
  size_t at = 4;
  for (bool last = false; !last;) {
    if (at + 4 > file.size()) return "a block header runs past the end";
    last = (file[at] & 0x80) != 0;
    const int type = file[at] & 0x7F;
    // The length is 24 bits, big-endian, and leaves out the 4-byte header: 00 00 22 is 34.
    const size_t length = (size_t{file[at + 1]} << 16) | (size_t{file[at + 2]} << 8) | file[at + 3];
    if (at + 4 + length > file.size()) return "block " + std::to_string(blocks->size()) + " runs past the end";
    if (type == 127) return "a block of the invalid type 127";
    blocks->push_back({type, file.subspan(at + 4, length)});
    at += 4 + length;
  }
  // The loop above runs at least once and returns on failure, so there is a front block to look
  // at.
  if (blocks->front().type != 0 || blocks->front().body.size() != 34) return "the stream info is not first";
  // The mask drops the lowest bit, so both F8 and F9 are taken as the second byte.
  if (at + 2 > file.size() || file[at] != 0xFF || (file[at + 1] & 0xFE) != 0xF8) return "no frame after the blocks";
  *audio_at = at;
  return "";
}

std::string read_picture(byte_span body, picture_read* picture) {
  size_t at = 0;
  const auto number = [&](uint32_t* value) {
    if (at + 4 > body.size()) return false;
    *value = load_u32_be(body.data() + at);
    at += 4;
    return true;
  };
  const auto text = [&](std::string* value) {
    uint32_t n = 0;
    if (!number(&n) || n > body.size() - at) return false;
    *value = text_of(body.subspan(at, n));
    at += n;
    return true;
  };
  uint32_t data_bytes = 0;
  // The order of these calls is the layout itself: each moves `at` on, and || stops at the first
  // that fails.
  if (!number(&picture->type) || !text(&picture->mime) || !text(&picture->description) || !number(&picture->width) ||
      !number(&picture->height) || !number(&picture->depth) || !number(&picture->colors) || !number(&data_bytes)) {
    return "the picture's fields are cut short";
  }
  // Equality, not just a bound, so bytes left over after the data are refused too.
  if (data_bytes != body.size() - at) return "the picture's length is not the rest of the block";
  picture->data.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return "";
}

std::string decode_base64(std::string_view text, std::vector<unsigned char>* bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return "base64 whose length is no multiple of 4";
  bytes->clear();
  for (size_t group = 0; group < text.size(); group += 4) {
    uint32_t bits = 0;
    int padding = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      // strchr would find the array's own ending NUL and give it the index 64, so a NUL is ruled
      // out first.
      const char* digit = c == '\0' ? nullptr : std::strchr(DIGITS, c);
      // Padding counts only in the last group's third and fourth places. Elsewhere '=' is no digit
      // and is refused, as is a digit after padding.
      if (c == '=' && group + 4 == text.size() && i >= 2) {
        ++padding;
        bits <<= 6;
        continue;
      }
      if (digit == nullptr || padding > 0) return "base64 with a character out of place";
      bits = (bits << 6) | static_cast<uint32_t>(digit - DIGITS);
    }
    // Each group fills 24 bits, less one byte for each '='. "TWE=" gives 0x4D6100 with one
    // padding, so 4D and 61 are kept.
    for (int k = 0; k < 3 - padding; ++k) bytes->push_back(static_cast<unsigned char>(bits >> (16 - 8 * k)));
  }
  return "";
}

std::string read_riff(byte_span file, std::vector<riff_chunk>* chunks) {
  chunks->clear();
  if (!same_text(file, 0, "RIFF") || !same_text(file, 8, "WAVE")) return "no RIFF WAVE header";
  // Finding WAVE at byte 8 proved at least 12 bytes, so neither this read nor the subtraction can
  // go out of range.
  if (load_u32(file.data() + 4) != file.size() - 8) return "the RIFF size is not the file's";
  for (size_t at = 12; at < file.size();) {
    if (at + 8 > file.size()) return "a chunk header runs past the end";
    const uint32_t length = load_u32(file.data() + at + 4);
    if (length > file.size() - at - 8) return "chunk " + text_of(file.subspan(at, 4)) + " runs past the end";
    chunks->push_back({text_of(file.subspan(at, 4)), file.subspan(at + 8, length)});
    // A length of 5 moves on by 8 + 5 + 1 = 14. If the pad byte is missing at the file's end, `at`
    // lands one past it and the next line refuses the file.
    at += 8 + length + (length & 1);
    if (at > file.size()) return "an odd chunk without its pad byte";
  }
  return "";
}

std::string read_info_list(byte_span body, std::vector<read_tag>* fields) {
  fields->clear();
  if (!same_text(body, 0, "INFO")) return "a LIST chunk not of INFO";
  for (size_t at = 4; at < body.size();) {
    if (at + 8 > body.size()) return "an INFO field's header runs past the end";
    const uint32_t length = load_u32(body.data() + at + 4);
    if (length > body.size() - at - 8) return "an INFO field runs past the end";
    const std::string text = text_of(body.subspan(at + 8, length));
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return "an INFO field's text has no NUL";
    // The text stops at its first NUL; whatever the field holds after that is ignored.
    fields->push_back({text_of(body.subspan(at, 4)), text.substr(0, nul)});
    at += 8 + length + (length & 1);
    if (at > body.size()) return "an odd INFO field without its pad byte";
  }
  return "";
}

std::string read_id3v2(byte_span bytes, std::vector<id3_frame>* frames, size_t* tag_bytes) {
  frames->clear();
  uint32_t size = 0;
  // The size test comes first because the later ones index the header directly.
  if (bytes.size() < 10 || !same_text(bytes, 0, "ID3") || bytes[3] != 4 || bytes[4] != 0) return "no ID3v2.4 header";
  if (bytes[5] != 0) return "an ID3v2 header with flags";
  if (!syncsafe(bytes, 6, &size)) return "the tag's size is not syncsafe";
  if (size > bytes.size() - 10) return "the tag runs past the end";
  // The header's size does not count its own 10 bytes.
  const size_t end = 10 + size;
  size_t at = 10;
  // A 0 where a frame id would begin marks the start of the padding.
  while (at < end && bytes[at] != 0) {
    if (at + 10 > end) return "a frame header runs past the tag";
    const std::string id = text_of(bytes.subspan(at, 4));
    for (const char c : id) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "a frame id of other characters";
    }
    uint32_t length = 0;
    if (!syncsafe(bytes, at + 4, &length)) return "frame " + id + "'s size is not syncsafe";
    if (bytes[at + 8] != 0 || bytes[at + 9] != 0) return "frame " + id + " has flags";
    if (length > end - at - 10) return "frame " + id + " runs past the tag";
    // The frame is added before it is read, so after a failure the last one may be incomplete.
    frames->emplace_back();
    const std::string why = read_frame(id, text_of(bytes.subspan(at + 10, length)), &frames->back());
    if (!why.empty()) return why;
    at += 10 + length;
  }
  for (; at < end; ++at) {
    if (bytes[at] != 0) return "the padding holds a byte that is not 0";
  }
  *tag_bytes = end;
  return "";
}
