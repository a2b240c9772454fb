/*
 * Computes an MD5 digest over bytes that arrive in pieces of whatever size. md5_add runs full
 * 64-byte blocks through add_block and keeps the remainder in md5.block; md5.length counts all
 * bytes fed in, and its value modulo 64 says how much of that block is filled. md5_finish sends
 * the padding through md5_add as well, so it comes last, once per digest.
 */
#include "formats/audio_md5.h"

#include <cstring>

#include "shared/little_endian.h"

namespace {

// The per-step shifts and the sines' constants of RFC 1321, round by round.
constexpr int SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, as the shifts in SHIFTS are: with 0 the right shift would be by 32, which is
// undefined.
constexpr uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One 64-byte block into the state.
void add_block(uint32_t state[4], const unsigned char* block) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = load_u32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f = 0;
    int g = 0;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d), g = i; break;
      case 1: f = (d & b) | (~d & c), g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d, g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d), g = (7 * i) % 16; break;
    }
    // Step 17, for example, is in round 1: it takes word (5 * 17 + 1) % 16 = 6 and shift
    // SHIFTS[1][1] = 9.
    const uint32_t next = b + rotate_left(a + f + SINES[i] + words[g], SHIFTS[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_add(audio_md5& md5, const unsigned char* bytes, size_t n) {
  size_t begun = static_cast<size_t>(md5.length % 64);
  md5.length += n;
  if (begun > 0) {
    // With 60 bytes waiting and 10 new ones, 4 complete the block and the other 6 start the next.
    const size_t taken = n < 64 - begun ? n : 64 - begun;
    std::memcpy(md5.block + begun, bytes, taken);
    bytes += taken;
    n -= taken;
    if (begun + taken < 64) return;
    add_block(md5.state, md5.block);
  }
  for (; n >= 64; bytes += 64, n -= 64) add_block(md5.state, bytes);
  std::memcpy(md5.block, bytes, n);
}

void md5_finish(audio_md5& md5, unsigned char digest[MD5_BYTES]) {
  // Taken before the padding goes in, because md5_add counts the padding in md5.length too.
  const uint64_t bits = md5.length * 8;
  unsigned char tail[72] = {0x80};
  const size_t begun = static_cast<size_t>(md5.length % 64);
  // Pads to 8 bytes short of a block's end, where the bit count goes. A length of 3 gets 53 bytes;
  // one of 56 has no room left and gets 64, which with the count fills all 72 bytes of tail.
  const size_t padding = begun < 56 ? 56 - begun : 120 - begun;
  store_u32(tail + padding, static_cast<uint32_t>(bits));
  store_u32(tail + padding + 4, static_cast<uint32_t>(bits >> 32));
  md5_add(md5, tail, padding + 8);
  for (int i = 0; i < 4; ++i) store_u32(digest + 4 * i, md5.state[i]);
}
