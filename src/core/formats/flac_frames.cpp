#include "formats/flac_frames.h"

#include <array>

#include "shared/big_endian.h"

namespace loopcut {

namespace {

// FLAC's CRCs: CRC-8 of the header, polynomial x^8 + x^2 + x + 1, and CRC-16
// of the whole frame, x^16 + x^15 + x^2 + 1, both from 0, most significant
// bit first, nothing reflected or inverted.
constexpr uint32_t CRC8_POLYNOMIAL = 0x07;
constexpr uint32_t CRC16_POLYNOMIAL = 0x8005;

// The register after one byte, shifted in from the top, for a CRC of `bits`.
constexpr uint32_t crc_byte_table_entry(uint32_t byte, uint32_t polynomial, int bits) {
  const uint32_t top = 1u << (bits - 1);
  const uint32_t mask = (top << 1) - 1;
  uint32_t r = byte << (bits - 8);
  for (int i = 0; i < 8; ++i) r = ((r & top) != 0 ? (r << 1) ^ polynomial : r << 1) & mask;
  return r;
}

template <int BITS>
constexpr std::array<uint16_t, 256> crc_table(uint32_t polynomial) {
  std::array<uint16_t, 256> table = {};
  for (uint32_t b = 0; b < 256; ++b) table[b] = static_cast<uint16_t>(crc_byte_table_entry(b, polynomial, BITS));
  return table;
}

constexpr std::array<uint16_t, 256> CRC8_TABLE = crc_table<8>(CRC8_POLYNOMIAL);
constexpr std::array<uint16_t, 256> CRC16_TABLE = crc_table<16>(CRC16_POLYNOMIAL);

uint8_t crc8(const unsigned char* bytes, size_t n) {
  uint32_t r = 0;
  for (size_t i = 0; i < n; ++i) r = CRC8_TABLE[(r ^ bytes[i]) & 0xFFu];
  return static_cast<uint8_t>(r);
}

uint16_t crc16(uint32_t r, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) r = ((r << 8) ^ CRC16_TABLE[((r >> 8) ^ bytes[i]) & 0xFFu]) & 0xFFFFu;
  return static_cast<uint16_t>(r);
}

// a * b modulo the CRC-16 polynomial, in GF(2)[x].
uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product = (product & 0x8000u) != 0 ? ((product << 1) ^ CRC16_POLYNOMIAL) & 0xFFFFu : (product << 1) & 0xFFFFu;
    if (((b >> bit) & 1u) != 0) product ^= a;
  }
  return product;
}

// The CRC-16 register `r` after `n` zero bytes: r x^(8n) modulo the
// polynomial. The CRC is linear in its register, so the CRC of the frame
// under a new header is the old one plus this of the two headers' registers'
// difference: the subframes need not be read again.
uint32_t past_zero_bytes(uint32_t r, size_t n) {
  uint32_t power = 1u << 8;  // x^8
  uint32_t factor = 1;
  for (; n > 0; n >>= 1, power = multiply_mod(power, power)) {
    if ((n & 1u) != 0) factor = multiply_mod(factor, power);
  }
  return multiply_mod(r, factor);
}

// The length of a UTF-8-like coded number from its first byte, or 0.
size_t coded_number_length(unsigned char first) {
  if ((first & 0x80u) == 0) return 1;
  for (size_t length = 2; length <= 6; ++length) {
    const unsigned ones = (0xFF00u >> length) & 0xFFu;
    if ((first & (ones | (0x80u >> length))) == ones) return length;
  }
  return 0;
}

// `number` in the coding libFLAC writes frame numbers in: one byte below
// 2^7, else a first byte of as many leading ones as bytes, then bytes of
// 10 and six bits each.
size_t code_number(uint32_t number, unsigned char* out) {
  if (number < 0x80u) {
    out[0] = static_cast<unsigned char>(number);
    return 1;
  }
  size_t length = 2;
  while (length < 6 && number >= (1u << (5 * length + 1))) ++length;
  for (size_t i = length - 1; i > 0; --i, number >>= 6) out[i] = static_cast<unsigned char>(0x80u | (number & 0x3Fu));
  out[0] = static_cast<unsigned char>((0xFFu << (8 - length)) | number);
  return length;
}

// The bytes after the frame number that the header's codes call for: a
// block size given apart (codes 6 and 7), a sample rate given apart (codes
// 12 to 14).
size_t header_extras(unsigned char codes) {
  const unsigned block = codes >> 4;
  const unsigned rate = codes & 0x0Fu;
  return (block == 6 ? 1 : block == 7 ? 2 : 0) + (rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0);
}

}  // namespace

bool append_renumbered_frame(std::vector<unsigned char>& out, const unsigned char* frame, size_t n, uint32_t number) {
  // A fixed-blocksize frame begins with the sync code 0xFFF8.
  if (n < 6 || frame[0] != 0xFF || frame[1] != 0xF8 || number >= (1u << 31)) return false;
  const size_t old_number = coded_number_length(frame[4]);
  const size_t extras = header_extras(frame[2]);
  const size_t old_header = 4 + old_number + extras + 1;
  if (old_number == 0 || old_header + 2 > n) return false;
  unsigned char header[FLAC_FRAME_HEADER_MOST];
  for (size_t i = 0; i < 4; ++i) header[i] = frame[i];
  size_t length = 4 + code_number(number, header + 4);
  for (size_t i = 0; i < extras; ++i) header[length++] = frame[4 + old_number + i];
  header[length] = crc8(header, length);
  ++length;

  const size_t body = n - old_header - 2;
  const uint32_t old_crc = load_u16_be(frame + n - 2);
  const uint32_t difference = crc16(0, frame, old_header) ^ crc16(0, header, length);
  unsigned char crc[2];
  store_u16_be(crc, static_cast<uint16_t>(old_crc ^ past_zero_bytes(difference, body)));
  out.insert(out.end(), header, header + length);
  out.insert(out.end(), frame + old_header, frame + n - 2);
  out.insert(out.end(), crc, crc + 2);
  return true;
}

}  // namespace loopcut
