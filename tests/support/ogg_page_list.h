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
// the page with its CRC field zeroed.
uint32_t ogg_page_crc(const unsigned char* page, size_t size);

// Splits a stream into its pages; a page whose framing or checksum is wrong
// is a test failure.
std::vector<ogg_page_view> ogg_pages(const std::vector<unsigned char>& stream);
