// Ogg pages that the formats write themselves: those of a stream's comment
// header, which a cover makes megabytes long. Handed to libogg or
// libopusenc, such a packet would be copied by each of them and kept (in
// their buffers, which keep their size) by every encoder of a run at once;
// written here, a page at a time, it is never held whole. The pages are laid
// out as libogg and libopusenc lay out a header they flush, so that a file
// is the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/output_format.h"
#include "formats/output_sink.h"

namespace loopcut {

// A stretch of a packet: bytes of its own, or, where `cover` is set, the
// cover's picture block in base64 (picture_text), made as it is written.
struct packet_part {
  std::vector<unsigned char> bytes;
  const cover_image* cover = nullptr;
};

// A packet in stretches, one after the other.
using long_packet = std::vector<packet_part>;

// Appends `n` bytes to the packet's last stretch of bytes, or begins one
// after a cover.
void append_packet_bytes(long_packet& packet, const unsigned char* bytes, size_t n);

// Appends the stretches of `more` to the packet.
void append_packet(long_packet& packet, const long_packet& more);

int64_t packet_length(const long_packet& packet);

// The packet's bytes `at` to `at + n`, into `out`.
void copy_packet(const long_packet& packet, int64_t at, size_t n, unsigned char* out);

// Ogg's checksum (CRC-32 with the polynomial 0x04C11DB7, most significant
// bit first, from 0, nothing inverted) of `n` bytes, carried on from `crc`.
uint32_t ogg_crc(uint32_t crc, const unsigned char* bytes, size_t n);

// Sets a whole page's checksum, bytes 22 to 25 of its header, for its bytes
// as they are now.
void set_page_checksum(unsigned char* page, size_t n);

// Where one page of header packets lies: its lacing values, from the
// `first_lacing`th of packet `packet` on, and its body, which begins
// `body_at` bytes into the packets taken one after the other.
struct header_page {
  size_t packet;
  int64_t first_lacing;
  int32_t lacings;  // 1 to 255
  int64_t body_at;
  int64_t body_bytes;
};

// The pages of header packets of these lengths, which begin on a page of
// their own and are flushed at once: each page as full as 255 lacing values
// make it, a packet of L bytes taking L / 255 + 1 of them, one packet
// carrying on where the one before it ended, as libogg's ogg_stream_flush
// and libopusenc lay out the pages of a stream's headers.
std::vector<header_page> lay_out_header_pages(std::span<const int64_t> packet_lengths);

// The bytes those pages take, headers included.
int64_t header_pages_bytes(std::span<const header_page> pages);

// Writes the pages of `packets` (all of a stream's header packets from one
// that begins a page), numbered from `first_sequence` on in the stream of
// `serial`, through `out`; each page's granule position is 0 where a packet
// ends on it and -1 (none) otherwise, and the first page of a stream, number
// 0, is marked as such. Returns the number of pages, or -1 with the failure
// noted in `out`.
int64_t write_header_pages(output_sink& out, int serial, uint32_t first_sequence, std::span<const long_packet> packets);

// Writes again, at `offset`, the pages that write_header_pages wrote there
// for `before`, so that they hold `after`, packets of the same lengths: only
// the pages that can differ are made again, and of those only what differs
// is written (sink_rewrite). False with the failure noted in `out`.
bool rewrite_header_pages(output_sink& out, int64_t offset, int serial, uint32_t first_sequence,
                          std::span<const long_packet> before, std::span<const long_packet> after);

}  // namespace loopcut
