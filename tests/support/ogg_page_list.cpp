/*
 * Walks the stream from its first byte, reading a header, its segment table and its body size,
 * then jumping by the page's full size to the next. Broken framing ends the walk with the pages
 * found so far.
 */
#include "ogg_page_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shared/little_endian.h"

std::vector<ogg_page_view> ogg_pages(const std::vector<unsigned char>& stream) {
  std::vector<ogg_page_view> pages;
  size_t at = 0;
  while (at < stream.size()) {
    const unsigned char* p = stream.data() + at;
    if (stream.size() - at < 27 || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) {
      ADD_FAILURE() << "no Ogg page header at byte " << at;
      break;
    }
    ogg_page_view page{p[5], load_u32(p + 6) | (static_cast<uint64_t>(load_u32(p + 10)) << 32), load_u32(p + 14),
                       load_u32(p + 18), load_u32(p + 22), 27u + p[26], 0, at};
    if (stream.size() - at < page.header_bytes) {
      ADD_FAILURE() << "the page at byte " << at << " is cut short";
      break;
    }
    // Each table byte gives one segment's length, so 255, 255, 10 means a body of 520 bytes.
    for (unsigned i = 0; i < p[26]; ++i) page.body_bytes += p[27 + i];
    const size_t size = page.header_bytes + page.body_bytes;
    if (stream.size() - at < size) {
      ADD_FAILURE() << "the page at byte " << at << " is cut short";
      break;
    }
    // A wrong checksum leaves the size usable, so the walk goes on.
    EXPECT_EQ(ogg_page_crc(p, size), page.crc) << "page " << pages.size();
    pages.push_back(page);
    at += size;
  }
  return pages;
}
