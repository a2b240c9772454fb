/*
 * Builds the Ogg pages of header packets whose large cover text is generated on demand instead of
 * being stored. Packets are treated as one run of bytes: lay_out_header_pages turns their lengths
 * into page positions, and make_page fills one page from such a position by walking the parts.
 * Writing and rewriting share that layout, so a rewrite finds each page where the first write put
 * it. Both reuse a page buffer and go through the sink, stopping at its first failure.
 */
#include "formats/ogg_pages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "formats/cover_image.h"
#include "shared/little_endian.h"

namespace loopcut {

namespace {

constexpr int PAGE_HEADER_BYTES = 27;
constexpr int MOST_LACINGS = 255;

// Entry i is what the byte i leaves after eight shifts through the polynomial. For i = 1 the bit
// reaches the top after seven shifts, and the eighth drops it and leaves 0x04C11DB7.
constexpr std::array<uint32_t, 256> crc_table() {
  std::array<uint32_t, 256> table = {};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}
constexpr std::array<uint32_t, 256> CRC_TABLE = crc_table();

// A part with a cover counts only the cover's text; any `bytes` it also held would be ignored here
// and in copy_packets.
int64_t part_length(const packet_part& part) {
  return part.cover != nullptr ? picture_text_bytes(*part.cover) : static_cast<int64_t>(part.bytes.size());
}

// The one walk of the packets' offsets: calls `take(part, from, here)` for
// each stretch of bytes `at` to `at + n` of the packets taken one after the
// other, in order: `here` bytes of `part`, from `from` bytes into it.
template <typename taker>
void walk_packets(std::span<const long_packet> packets, int64_t at, int64_t n, taker take) {
  for (const long_packet& packet : packets) {
    for (const packet_part& part : packet) {
      if (n <= 0) return;
      const int64_t length = part_length(part);
      // Equality skips too, so empty parts and a part that ends exactly at `at` never reach `take`
      // with zero bytes.
      if (at >= length) {
        at -= length;
        continue;
      }
      const int64_t here = std::min(length - at, n);
      take(part, at, here);
      n -= here;
      // Only the first part touched is entered midway; the later ones are read from their start.
      at = 0;
    }
  }
}

// The bytes `at` to `at + n` of the packets taken one after the other.
void copy_packets(std::span<const long_packet> packets, int64_t at, size_t n, unsigned char* out) {
  walk_packets(packets, at, static_cast<int64_t>(n), [&](const packet_part& part, int64_t from, int64_t here) {
    const auto bytes = static_cast<size_t>(here);
    if (part.cover != nullptr) {
      picture_text(*part.cover, from, bytes, out);
    } else {
      std::memcpy(out, part.bytes.data() + from, bytes);
    }
    out += bytes;
  });
}

// Whether bytes `at` to `at + n` of the packets (n > 0) lie wholly within a
// cover's text, which is the same in every version of the packets.
bool within_cover(std::span<const long_packet> packets, int64_t at, int64_t n) {
  int64_t covered = 0;
  walk_packets(packets, at, n, [&](const packet_part& part, int64_t, int64_t here) {
    if (part.cover != nullptr && covered >= 0) {
      covered += here;
    } else {
      // Once negative, the count stays so: the test above keeps a later cover part from adding to
      // it.
      covered = -1;  // some of it is not the cover's
    }
  });
  // The count also falls short of n where the packets end early, which gives false.
  return n > 0 && covered == n;
}

// The `k`th lacing value of a packet of `length` bytes: 255 for each whole
// 255 bytes, then what is left, which ends the packet.
unsigned char lacing_value(int64_t length, int64_t k) {
  // A length of 510 gives 255, 255, 0: the closing value is always below 255, even when it must be
  // 0.
  return static_cast<unsigned char>(k < length / MOST_LACINGS ? MOST_LACINGS : length % MOST_LACINGS);
}

// One whole page, its checksum set, into `page`.
void make_page(std::span<const long_packet> packets, std::span<const int64_t> lengths, const header_page& where,
               int serial, uint32_t sequence, std::vector<unsigned char>& page) {
  page.assign(static_cast<size_t>(PAGE_HEADER_BYTES + where.lacings + where.body_bytes), 0);
  std::memcpy(page.data(), "OggS", 4);
  bool ends_packet = false;
  size_t packet = where.packet;
  int64_t k = where.first_lacing;
  for (int32_t i = 0; i < where.lacings; ++i) {
    page[static_cast<size_t>(PAGE_HEADER_BYTES + i)] = lacing_value(lengths[packet], k);
    // This was the packet's last value, so the next comes from the following packet. After the
    // last packet the index is one past the end, but the loop is then over.
    if (k == lengths[packet] / MOST_LACINGS) {
      ends_packet = true;
      ++packet;
      k = 0;
    } else {
      ++k;
    }
  }
  // Flag 0x01 says the page carries on a packet begun earlier, 0x02 that it opens the stream.
  page[5] = static_cast<unsigned char>((where.first_lacing > 0 ? 0x01 : 0) | (sequence == 0 ? 0x02 : 0));
  store_u64(&page[6], ends_packet ? 0 : UINT64_MAX);  // header packets have granule position 0
  store_u32(&page[14], static_cast<uint32_t>(serial));
  store_u32(&page[18], sequence);
  page[26] = static_cast<unsigned char>(where.lacings);
  copy_packets(packets, where.body_at, static_cast<size_t>(where.body_bytes),
               &page[static_cast<size_t>(PAGE_HEADER_BYTES + where.lacings)]);
  // Must come last, as the checksum covers the header, the lacing values and the body.
  set_page_checksum(page.data(), page.size());
}

std::vector<int64_t> lengths_of(std::span<const long_packet> packets) {
  std::vector<int64_t> lengths;
  for (const long_packet& packet : packets) lengths.push_back(packet_length(packet));
  return lengths;
}

int64_t page_bytes(const header_page& page) { return PAGE_HEADER_BYTES + page.lacings + page.body_bytes; }

}  // namespace

void append_packet_bytes(long_packet& packet, const unsigned char* bytes, size_t n) {
  if (packet.empty() || packet.back().cover != nullptr) packet.push_back({});
  packet.back().bytes.insert(packet.back().bytes.end(), bytes, bytes + n);
}

// `more` must not be `packet` itself, since appending can move the parts being walked.
void append_packet(long_packet& packet, const long_packet& more) {
  for (const packet_part& part : more) {
    if (part.cover != nullptr) {
      packet.push_back(part);
    } else {
      append_packet_bytes(packet, part.bytes.data(), part.bytes.size());
    }
  }
}

int64_t packet_length(const long_packet& packet) {
  int64_t length = 0;
  for (const packet_part& part : packet) length += part_length(part);
  return length;
}

void copy_packet(const long_packet& packet, int64_t at, size_t n, unsigned char* out) {
  copy_packets({&packet, 1}, at, n, out);
}

uint32_t ogg_crc(uint32_t crc, const unsigned char* bytes, size_t n) {
  // The byte shifted out of the top, mixed with the input byte, picks the table entry, so a run
  // can be split over several calls by passing the last result on.
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ CRC_TABLE[((crc >> 24) ^ bytes[i]) & 0xFFu];
  return crc;
}

void set_page_checksum(unsigned char* page, size_t n) {
  // The checksum is defined with its own field as zero, so an old value has to be cleared before
  // the sum is taken.
  store_u32(page + 22, 0);
  store_u32(page + 22, ogg_crc(0, page, n));
}

std::vector<header_page> lay_out_header_pages(std::span<const int64_t> packet_lengths) {
  std::vector<header_page> pages;
  header_page page = {.packet = 0, .first_lacing = 0, .lacings = 0, .body_at = 0, .body_bytes = 0};
  int64_t body_at = 0;
  for (size_t p = 0; p < packet_lengths.size(); ++p) {
    const int64_t length = packet_lengths[p];
    // One more than the whole 255s: a length of 0 takes one value, 255 takes two.
    const int64_t values = length / MOST_LACINGS + 1;
    for (int64_t k = 0; k < values;) {
      // A page is begun only when there is a value to put on it, so a packet that exactly fills a
      // page leaves no empty one behind.
      if (page.lacings == 0) page = {.packet = p, .first_lacing = k, .lacings = 0, .body_at = body_at, .body_bytes = 0};
      const int64_t take = std::min<int64_t>(MOST_LACINGS - page.lacings, values - k);
      const int64_t whole = std::min(k + take, length / MOST_LACINGS) - k;  // of 255 bytes each
      // A packet of 70000 bytes has 275 values. The first page takes 255 of them, all whole, for
      // 65025 bytes; the second takes 20, of which 19 are whole, for 4845 + 130 = 4975.
      const int64_t bytes = MOST_LACINGS * whole + (k + take == values ? length % MOST_LACINGS : 0);
      page.lacings += static_cast<int32_t>(take);
      page.body_bytes += bytes;
      body_at += bytes;
      k += take;
      if (page.lacings == MOST_LACINGS) {
        pages.push_back(page);
        page.lacings = 0;
      }
    }
  }
  if (page.lacings > 0) pages.push_back(page);
  return pages;
}

int64_t header_pages_bytes(std::span<const header_page> pages) {
  int64_t bytes = 0;
  for (const header_page& page : pages) bytes += page_bytes(page);
  return bytes;
}

int64_t write_header_pages(output_sink& out, int serial, uint32_t first_sequence, std::span<const long_packet> packets) {
  const std::vector<int64_t> lengths = lengths_of(packets);
  const std::vector<header_page> pages = lay_out_header_pages(lengths);
  std::vector<unsigned char> page;
  uint32_t sequence = first_sequence;
  for (const header_page& where : pages) {
    make_page(packets, lengths, where, serial, sequence++, page);
    if (!sink_write(out, page.data(), page.size())) return -1;
  }
  return static_cast<int64_t>(pages.size());
}

bool rewrite_header_pages(output_sink& out, int64_t offset, int serial, uint32_t first_sequence,
                          std::span<const long_packet> before, std::span<const long_packet> after) {
  const std::vector<int64_t> lengths = lengths_of(before);
  // Compared packet by packet, not as a total: equal lengths give equal lacing values and page
  // positions, so one layout serves both versions.
  if (lengths != lengths_of(after)) return sink_refuse(out, "the new tags do not fit the room the old ones left");
  std::vector<unsigned char> old_page;
  std::vector<unsigned char> new_page;
  uint32_t sequence = first_sequence;
  for (const header_page& where : lay_out_header_pages(lengths)) {
    // A page wholly within the cover's text is the same in both.
    if (!within_cover(before, where.body_at, where.body_bytes) || !within_cover(after, where.body_at, where.body_bytes)) {
      make_page(before, lengths, where, serial, sequence, old_page);
      make_page(after, lengths, where, serial, sequence, new_page);
      if (!sink_rewrite(out, offset, old_page, new_page)) return false;
    }
    // Skipped pages advance the offset and the number as well, or the pages after them would land
    // in the wrong place.
    offset += page_bytes(where);
    ++sequence;
  }
  return true;
}

}  // namespace loopcut
