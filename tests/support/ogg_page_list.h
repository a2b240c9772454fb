// An Ogg stream split into its pages, each checked for its framing and its
// checksum by this file's own arithmetic: for tests that read the pages that
// a library or a format wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ogg_page_view {
  unsigned header_type;
  uint64_t granule;
  uint32_t serial;
  uint32_t sequence;
  uint32_t crc;
  size_t header_bytes;
  size_t body_bytes;
  size_t at = 0;  // where the page begins in the stream
};

// The Ogg CRC: polynomial 0x04C11DB7, no reflection, initial value 0, over
// the page with its CRC field zeroed. Here, apart from the file's test
// checks, for readers that do without the test framework too.
inline uint32_t ogg_page_crc(const unsigned char* page, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(i >= 22 && i < 26 ? 0 : page[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Splits a stream into its pages; a page whose framing or checksum is wrong
// is a test failure.
std::vector<ogg_page_view> ogg_pages(const std::vector<unsigned char>& stream);
