// The cover: the PNG and JPEG readers on the input's bytes as they are,
// after a whole PNG or JPEG header (the input the body), and as a whole
// picture damaged where the input says (the rest of the input added). The
// first byte chooses. The
// properties: a cover is taken exactly when a walker of its structure,
// written here from each format's definition, finds it whole, with the
// size, depth and palette that walker reads; and what a file carries of a
// taken cover (the FLAC picture block, and in base64 for a Vorbis comment,
// made a stretch at a time) holds those fields and the very bytes.
#include <cstring>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/cover_image.h"
#include "fuzz_support.h"
#include "shared/big_endian.h"
#include "tag_readers.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

using bytes = std::vector<unsigned char>;

constexpr unsigned char PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// What a walker finds of a picture: whole or not, and what it says.
struct picture_facts {
  bool whole = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t colors = 0;
};

// PNG: the signature, then chunks (length, type, data, CRC over type and
// data), each within the file: IHDR first, of 13 bytes and a size of at
// least a pixel, image data (IDAT) before the end (IEND), which is last. A
// palette (PLTE) before the image data gives an indexed picture (colour
// type 3) its colours.
picture_facts walk_png(const bytes& file) {
  picture_facts facts;
  size_t at = sizeof PNG_SIGNATURE;
  bool image = false;
  for (size_t chunk = 0;; ++chunk) {
    if (file.size() - at < 12) return facts;
    const uint32_t length = load_u32_be(&file[at]);
    if (length > file.size() - at - 12) return facts;
    const unsigned char* type = &file[at + 4];
    if (load_u32_be(type + 4 + length) != bitwise_crc(type, 4 + length)) return facts;
    const bool header = std::memcmp(type, "IHDR", 4) == 0;
    if ((chunk == 0) != header) return facts;
    if (header) {
      if (length != 13) return facts;
      facts.width = load_u32_be(type + 4);
      facts.height = load_u32_be(type + 8);
      // Samples a pixel by colour type: grey, RGB, indexed, grey and alpha,
      // RGBA; any other type as one.
      const uint32_t samples[] = {1, 1, 3, 1, 2, 1, 4};
      const unsigned colour = type[13];
      facts.depth = type[12] * (colour < 7 ? samples[colour] : 1);
      if (facts.width == 0 || facts.height == 0) return facts;
    }
    if (std::memcmp(type, "PLTE", 4) == 0 && !image && file[sizeof PNG_SIGNATURE + 17] == 3) facts.colors = length / 3;
    if (std::memcmp(type, "IDAT", 4) == 0) image = true;
    at += 12 + length;
    if (std::memcmp(type, "IEND", 4) == 0) {
      facts.whole = image && at == file.size();
      return facts;
    }
  }
}

bool is_frame_marker(unsigned char m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool is_restart(unsigned char m) { return m >= 0xD0 && m <= 0xD7; }

// JPEG: SOI, then marker segments, a marker being 0xFF and its code after
// any fill bytes 0xFF; RSTn and TEM stand alone, the others carry a length
// of at least 2 within the file. The first frame header (SOFn) gives the
// precision, height, width and components, a size of at least a pixel; a
// scan (SOS) after it, whose entropy-coded data runs to the next marker
// that is neither a stuffed 0xFF00 nor a restart; the end (EOI). What
// follows the end is no part of the picture.
picture_facts walk_jpeg(const bytes& file) {
  picture_facts facts;
  bool framed = false;
  bool scanned = false;
  size_t at = 2;
  for (;;) {
    if (at >= file.size() || file[at] != 0xFF) return facts;
    while (at < file.size() && file[at] == 0xFF) ++at;
    if (at >= file.size()) return facts;
    const unsigned char marker = file[at++];
    if (marker == 0xD9) {
      facts.whole = framed && scanned;
      return facts;
    }
    if (marker == 0x01 || is_restart(marker)) continue;
    if (marker == 0xDA && !framed) return facts;
    if (file.size() - at < 2) return facts;
    const size_t length = load_u16_be(&file[at]);
    if (length < 2 || length > file.size() - at) return facts;
    if (is_frame_marker(marker) && !framed) {
      if (length < 8) return facts;
      facts.height = load_u16_be(&file[at + 3]);
      facts.width = load_u16_be(&file[at + 5]);
      facts.depth = static_cast<uint32_t>(file[at + 2]) * file[at + 7];
      if (facts.width == 0 || facts.height == 0) return facts;
      framed = true;
    }
    at += length;
    if (marker == 0xDA) {
      scanned = true;
      while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0x00 && !is_restart(file[at + 1]))) ++at;
      if (at + 1 >= file.size()) return facts;
    }
  }
}

std::string base64(const bytes& data) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k) bits = (bits << 8) | (k < n ? data[i + k] : 0u);
    for (size_t k = 0; k < 4; ++k) text += k <= n ? DIGITS[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

// The picture block and its base64 for a taken cover, the text made in
// stretches of lengths that `stretch` varies.
void check_carried(const cover_image& cover, const bytes& file, const picture_facts& facts, uint32_t stretch) {
  bytes block = picture_block_head(cover);
  block.insert(block.end(), cover.data.begin(), cover.data.end());
  expect(static_cast<int64_t>(block.size()) == picture_block_bytes(cover), "the picture block's length");
  picture_read read;
  const std::string why = read_picture(block, &read);
  expect(why.empty(), "the picture block: " + why);
  const char* mime = file[0] == 0x89 ? "image/png" : "image/jpeg";
  expect(read.type == 3 && read.mime == mime && read.description.empty() && read.data == file,
         "the picture block holds a front cover of the file's type and bytes");
  expect(read.width == facts.width && read.height == facts.height && read.depth == facts.depth &&
             read.colors == facts.colors,
         "the picture block's size, depth and palette are the picture's");
  const std::string text = base64(block);
  expect(picture_text_bytes(cover) == static_cast<int64_t>(text.size()), "the base64's length");
  for (size_t at = 0, k = 1; at < text.size(); ++k) {
    const size_t n = std::min<size_t>(text.size() - at, 1 + stretch * k % 4099);
    std::string made(n, '\0');
    picture_text(cover, static_cast<int64_t>(at), n, reinterpret_cast<unsigned char*>(made.data()));
    expect(made == text.substr(at, n), "the base64 made from byte " + std::to_string(at) + " on");
    at += n;
  }
}

void check_cover(const bytes& file, uint32_t stretch) {
  const bool png = file.size() >= 8 && std::memcmp(file.data(), PNG_SIGNATURE, 8) == 0;
  const bool jpeg = file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
  const picture_facts facts = png ? walk_png(file) : jpeg ? walk_jpeg(file) : picture_facts{};
  cover_handle cover;
  const std::vector<refusal> refused = take_cover(file, "cover", &cover);
  expect(refused.empty() == facts.whole,
         refused.empty() ? "a damaged picture taken" : "a whole picture refused: " + refusal_text(refused[0]));
  if (!facts.whole) {
    expect(refused.size() == 1 && refused[0].code == (png || jpeg ? refusal_code::cover_damaged
                                                                     : refusal_code::cover_not_picture),
           "a picture refused as damaged, anything else as no picture");
    expect(!refusal_text(refused[0]).empty(), "a refusal has its words");
    return;
  }
  check_carried(*cover, file, facts, stretch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in = {data, size};
  const uint8_t choice = take_byte(in);
  const auto stretch = static_cast<uint32_t>(take_number(in, 2));
  bytes file;
  switch (choice % 4) {
    case 0:
      break;
    case 1: {
      // A PNG's signature and header, whatever its fields; the input the rest.
      file.assign(PNG_SIGNATURE, PNG_SIGNATURE + 8);
      bytes header(13);
      for (unsigned char& b : header) b = take_byte(in);
      append_png_chunk(file, "IHDR", header);
      break;
    }
    case 2: {
      // A JPEG's start and frame header of the input's size and components.
      file = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8};
      for (int i = 0; i < 5; ++i) file.push_back(take_byte(in));
      file.resize(file.size() + 9, 0x11);
      break;
    }
    default: {
      // A whole picture, then damaged: bytes changed, cut short or added to.
      const uint8_t kind = take_byte(in);
      file = kind % 2 == 0 ? test_png(1 + kind % 7u, 2, 8, static_cast<unsigned char>(kind % 7), kind % 5, kind % 40)
                           : test_jpeg(static_cast<uint16_t>(1 + kind), 3, static_cast<unsigned char>(1 + kind % 4));
      for (uint8_t edits = take_byte(in) % 8; edits > 0 && !file.empty(); --edits) {
        const auto at = static_cast<size_t>(take_number(in, 2) % (file.size() + 1));
        const uint8_t how = take_byte(in);
        if (how % 3 == 0) {
          file.resize(at);
        } else if (how % 3 == 1 && at < file.size()) {
          file[at] = take_byte(in);
        } else {
          file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), take_byte(in));
        }
      }
      break;
    }
  }
  file.insert(file.end(), in.at, in.at + in.left);
  if (static_cast<int64_t>(file.size()) > MAX_COVER_BYTES) return 0;
  check_cover(file, stretch);
  return 0;
}
