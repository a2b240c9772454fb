/*
 * Checks the bytes that id3v2_tag builds from a list of tags, an optional cover and a padding
 * length. A table pairs each input with the whole tag it must give, spelled out as alternating
 * text and numbers through chained calls on a byte_list. One loop then compares the results, so a
 * wrong size, frame order or separator fails the case.
 */
#include "formats/id3v2_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace loopcut;

namespace {

// Bytes written out as text and numbers, in order.
struct byte_list {
  std::vector<unsigned char> bytes;
  // Text passed as a literal ends at its first NUL, so the expected tags give their zero bytes as
  // numbers, through the other overload.
  byte_list& operator()(const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Returning the object itself lets the calls chain on a temporary, whose bytes the case then
    // takes.
    return *this;
  }
  byte_list& operator()(std::initializer_list<int> values) {
    // The cast keeps values from 128 to 255, such as 0x89, as single bytes.
    for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
    return *this;
  }
};

struct tag_case {
  const char* what;
  // Order and repeats matter: a frame stands where its first tag did, so COMPOSER A and a later
  // COMPOSER B share the leading TCOM.
  std::vector<tag> tags;
  // Null for a tag without an APIC frame.
  const cover_image* cover;
  // Zero bytes after the last frame, counted in the header's size: 93 bytes of frames and 4 of
  // padding give 97.
  int32_t padding;
  std::vector<unsigned char> expected;
};

TEST(Id3v2Tag, FramesByteForByte) {
  // The 1, 1, 24 and 0 appear nowhere in the expected APIC frame, whose 17 bytes are 1 + 9 for the
  // MIME type + 1 + 1 + 1 + 4 of picture.
  const cover_image cover = {{0x89, 'P', 'N', 'G'}, "image/png", 1, 1, 24, 0};
  // Five characters of three UTF-8 bytes each: with the encoding byte, TIT2's size is 16.
  const std::string title = "\xE5\xA7\x8B\xE3\x81\xBE\xE3\x82\x8A\xE3\x81\xAE\xE6\x9C\x9D";  // 始まりの朝
  const tag_case cases[] = {
      {"a track's tags, the track count folded into TRCK, the loop in TXXX",
       {{"LOOPSTART", "1253274"},
        {"TITLE", title},
        {"TRACKNUMBER", "1"},
        {"TRACKTOTAL", "31"},
        {"ENCODER", "loopcut 1.2.0"}},
       nullptr,
       4,
       byte_list()("ID3")({4, 0, 0, 0, 0, 0, 97})                       // v2.4.0, 97 bytes follow
       ("TXXX")({0, 0, 0, 18, 0, 0, 3})("LOOPSTART")({0})("1253274")    // UTF-8, description, value
       ("TIT2")({0, 0, 0, 16, 0, 0, 3})(title)                          //
       ("TRCK")({0, 0, 0, 5, 0, 0, 3})("1/31")                          //
       ("TSSE")({0, 0, 0, 14, 0, 0, 3})("loopcut 1.2.0")({0, 0, 0, 0})  // and the padding
           .bytes},
      {"sizes past 127 in seven-bit bytes; a total without its number stays a tag of its own",
       {{"TITLE", std::string(200, 'a')}, {"TRACKTOTAL", "31"}},
       nullptr,
       0,
       byte_list()("ID3")({4, 0, 0, 0, 0, 1, 107})              // 235 = 1 * 128 + 107
       ("TIT2")({0, 0, 1, 73, 0, 0, 3})(std::string(200, 'a'))  // 201 = 1 * 128 + 73
       ("TXXX")({0, 0, 0, 14, 0, 0, 3})("TRACKTOTAL")({0})("31")
           .bytes},
      {"a music library's tags: text frames, a comment in no language's words, a tag of no frame in TXXX",
       {{"ALBUM", "A"},
        {"ARTIST", "B"},
        {"ALBUMARTIST", "C"},
        {"DATE", "1998"},
        {"GENRE", "G"},
        {"COMMENT", "odd"},
        {"REPLAYGAIN_TRACK_GAIN", "-6.52 dB"}},
       &cover,
       0,
       byte_list()("ID3")({4, 0, 0, 0, 0, 1, 21})  // 149 = 1 * 128 + 21
       ("TALB")({0, 0, 0, 2, 0, 0, 3})("A")("TPE1")({0, 0, 0, 2, 0, 0, 3})("B")("TPE2")({0, 0, 0, 2, 0, 0, 3})("C")(
           "TDRC")({0, 0, 0, 5, 0, 0, 3})("1998")("TCON")({0, 0, 0, 2, 0, 0, 3})("G")("COMM")({0, 0, 0, 8, 0, 0, 3})(
           "eng")({0})("odd")  // the language, an empty description
       ("TXXX")({0, 0, 0, 31, 0, 0, 3})("REPLAYGAIN_TRACK_GAIN")({0})("-6.52 dB")("APIC")({0, 0, 0, 17, 0, 0, 3})(
           "image/png")({0, 3, 0})({0x89, 'P', 'N', 'G'})  // the front cover
           .bytes},
      {"a disc's number and count in TPOS, the count under its other name; tags of one frame in one, their "
       "values NUL-separated; a lyric with a language",
       {{"COMPOSER", "A"},
        {"TOTALDISCS", "2"},
        {"DISCNUMBER", "1"},
        {"PUBLISHER", "P"},
        {"COMPOSER", "B"},
        {"LABEL", "L"},
        {"LYRICS", "la"},
        {"X", "1"},
        {"X", "2"}},
       nullptr,
       0,
       byte_list()("ID3")({4, 0, 0, 0, 0, 0, 75})  //
       ("TCOM")({0, 0, 0, 4, 0, 0, 3})("A")({0})("B")    // both composers
       ("TPOS")({0, 0, 0, 4, 0, 0, 3})("1/2")            //
       ("TPUB")({0, 0, 0, 4, 0, 0, 3})("P")({0})("L")    // the publisher, and the label of the same frame
       ("USLT")({0, 0, 0, 7, 0, 0, 3})("eng")({0})("la")  //
       ("TXXX")({0, 0, 0, 6, 0, 0, 3})("X")({0})("1")({0})("2")
           .bytes},
      {"nothing but padding", {}, nullptr, 3, byte_list()("ID3")({4, 0, 0, 0, 0, 0, 3, 0, 0, 0}).bytes},
  };
  for (const tag_case& c : cases) EXPECT_EQ(id3v2_tag(c.tags, c.cover, {}, c.padding), c.expected) << c.what;
}

}  // namespace
