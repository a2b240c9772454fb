#include "catalogue/track_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <iconv.h>
#endif

using namespace loopcut;

namespace {

TEST(TrackNames, FieldsAreTerminatedPaddedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < TRACK_COUNT; ++i) {
    const char* field = track_names[i];
    const size_t length = strnlen(field, NAME_FIELD_BYTES);
    ASSERT_LE(length + 5, static_cast<size_t>(NAME_FIELD_BYTES)) << "track " << i + 1;
    for (size_t k = length; k < NAME_FIELD_BYTES; ++k) EXPECT_EQ(field[k], '\0') << "track " << i + 1;
    const std::string name(field, length);
    EXPECT_TRUE(name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0) << name;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
  }
}

#if !defined(_WIN32)
// The Windows rules apply to the code page 932 bytes: 8 to 45 of them, and
// none of / \ : * ? " < > | or a control byte. A trail byte of 0x5C (as in
// the Shift JIS forms of many common kanji) counts as a backslash.
bool has_cp932() {
  iconv_t convert = iconv_open("CP932", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(convert);
  return true;
}

std::string to_cp932(const std::string& utf8) {
  iconv_t convert = iconv_open("CP932", "UTF-8");
  std::string in = utf8;
  char out[256];
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out;
  size_t out_left = sizeof out;
  const size_t converted = iconv(convert, &in_at, &in_left, &out_at, &out_left);
  iconv_close(convert);
  EXPECT_NE(converted, static_cast<size_t>(-1)) << utf8 << " has no code page 932 form";
  return std::string(out, static_cast<size_t>(out_at - out));
}

TEST(TrackNames, AreValidWindowsNamesInCodePage932) {
  // A cross build's C library may come without its converters; the names are
  // the same bytes on every platform, so the host's run covers them.
  if (!has_cp932()) GTEST_SKIP() << "this C library has no code page 932 converter";
  int with_ascii_letters = 0;
  for (int i = 0; i < TRACK_COUNT; ++i) {
    const std::string name = track_names[i];
    const std::string sjis = to_cp932(name);
    SCOPED_TRACE(name);
    EXPECT_GE(sjis.size(), 8u);
    EXPECT_LE(sjis.size(), 45u);
    int double_byte = 0;
    bool letters = false;
    for (size_t k = 0; k < sjis.size(); ++k) {
      const auto byte = static_cast<unsigned char>(sjis[k]);
      EXPECT_EQ(std::strchr("/\\:*?\"<>|", byte == 0 ? 'x' : byte), nullptr) << "byte " << k;
      EXPECT_GE(byte, 0x20) << "byte " << k;
      const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
      if (lead) {
        ++double_byte;
        ++k;
        EXPECT_NE(static_cast<unsigned char>(sjis[k]), 0x5C) << "trail byte " << k;
      } else if (k + 4 < sjis.size() && std::isalpha(byte)) {
        letters = true;
      }
    }
    EXPECT_GE(double_byte, 2);  // Japanese names, not ASCII ones
    if (letters) ++with_ascii_letters;
  }
  EXPECT_GE(with_ascii_letters, 1);
}
#endif

}  // namespace
