/*
 * Computes the MD5 of a stream that arrives in pieces of any size. md5_add hashes full 64-byte
 * blocks straight from the caller's bytes and keeps the remainder in md5.block; md5.length, the
 * count of bytes so far, also tells how much of that block is in use. md5_finish sends the padding
 * through md5_add and writes the digest from the state. The state must hold MD5's starting values,
 * and the length 0, before the first call.
 */
#include "formats/audio_md5.h"

#include <cstring>

#include "shared/little_endian.h"

namespace loopcut {

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
constexpr uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// RFC 1321's four round functions.
inline uint32_t round_f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Takes each bit from x where z has a 1 and from y where it has a 0.
inline uint32_t round_g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t round_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t round_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + word + sine) <<< shift). Written out
// step by step below, as the RFC gives them, the steps cost a third of a
// loop that works out its word, shift and function each time: this MD5 is
// the one pass of a track in pieces that cannot be shared out.
template <uint32_t (*f)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t sine, int shift) {
  // The sums wrap modulo 2^32, as MD5 needs, which unsigned arithmetic guarantees.
  a = b + rotate_left(a + f(b, c, d) + word + sine, shift);
}

// One 64-byte block into the state.
void add_block(uint32_t state[4], const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_u32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each step changes only its first argument. The names rotate from call to call, so no values
  // have to be moved between steps.
  step<round_f>(a, b, c, d, x[0], 0xd76aa478, 7);
  step<round_f>(d, a, b, c, x[1], 0xe8c7b756, 12);
  step<round_f>(c, d, a, b, x[2], 0x242070db, 17);
  step<round_f>(b, c, d, a, x[3], 0xc1bdceee, 22);
  step<round_f>(a, b, c, d, x[4], 0xf57c0faf, 7);
  step<round_f>(d, a, b, c, x[5], 0x4787c62a, 12);
  step<round_f>(c, d, a, b, x[6], 0xa8304613, 17);
  step<round_f>(b, c, d, a, x[7], 0xfd469501, 22);
  step<round_f>(a, b, c, d, x[8], 0x698098d8, 7);
  step<round_f>(d, a, b, c, x[9], 0x8b44f7af, 12);
  step<round_f>(c, d, a, b, x[10], 0xffff5bb1, 17);
  step<round_f>(b, c, d, a, x[11], 0x895cd7be, 22);
  step<round_f>(a, b, c, d, x[12], 0x6b901122, 7);
  step<round_f>(d, a, b, c, x[13], 0xfd987193, 12);
  step<round_f>(c, d, a, b, x[14], 0xa679438e, 17);
  step<round_f>(b, c, d, a, x[15], 0x49b40821, 22);
  // From here the word index goes up by 5 modulo 16, starting at 1: 1, 6, 11, 0.
  step<round_g>(a, b, c, d, x[1], 0xf61e2562, 5);
  step<round_g>(d, a, b, c, x[6], 0xc040b340, 9);
  step<round_g>(c, d, a, b, x[11], 0x265e5a51, 14);
  step<round_g>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  step<round_g>(a, b, c, d, x[5], 0xd62f105d, 5);
  step<round_g>(d, a, b, c, x[10], 0x02441453, 9);
  step<round_g>(c, d, a, b, x[15], 0xd8a1e681, 14);
  step<round_g>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  step<round_g>(a, b, c, d, x[9], 0x21e1cde6, 5);
  step<round_g>(d, a, b, c, x[14], 0xc33707d6, 9);
  step<round_g>(c, d, a, b, x[3], 0xf4d50d87, 14);
  step<round_g>(b, c, d, a, x[8], 0x455a14ed, 20);
  step<round_g>(a, b, c, d, x[13], 0xa9e3e905, 5);
  step<round_g>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  step<round_g>(c, d, a, b, x[7], 0x676f02d9, 14);
  step<round_g>(b, c, d, a, x[12], 0x8d2a4c8a, 20);
  // Here it goes up by 3 from 5: 5, 8, 11, 14, 1.
  step<round_h>(a, b, c, d, x[5], 0xfffa3942, 4);
  step<round_h>(d, a, b, c, x[8], 0x8771f681, 11);
  step<round_h>(c, d, a, b, x[11], 0x6d9d6122, 16);
  step<round_h>(b, c, d, a, x[14], 0xfde5380c, 23);
  step<round_h>(a, b, c, d, x[1], 0xa4beea44, 4);
  step<round_h>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  step<round_h>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  step<round_h>(b, c, d, a, x[10], 0xbebfbc70, 23);
  step<round_h>(a, b, c, d, x[13], 0x289b7ec6, 4);
  step<round_h>(d, a, b, c, x[0], 0xeaa127fa, 11);
  step<round_h>(c, d, a, b, x[3], 0xd4ef3085, 16);
  step<round_h>(b, c, d, a, x[6], 0x04881d05, 23);
  step<round_h>(a, b, c, d, x[9], 0xd9d4d039, 4);
  step<round_h>(d, a, b, c, x[12], 0xe6db99e5, 11);
  step<round_h>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  step<round_h>(b, c, d, a, x[2], 0xc4ac5665, 23);
  // And here by 7 from 0: 0, 7, 14, 5.
  step<round_i>(a, b, c, d, x[0], 0xf4292244, 6);
  step<round_i>(d, a, b, c, x[7], 0x432aff97, 10);
  step<round_i>(c, d, a, b, x[14], 0xab9423a7, 15);
  step<round_i>(b, c, d, a, x[5], 0xfc93a039, 21);
  step<round_i>(a, b, c, d, x[12], 0x655b59c3, 6);
  step<round_i>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  step<round_i>(c, d, a, b, x[10], 0xffeff47d, 15);
  step<round_i>(b, c, d, a, x[1], 0x85845dd1, 21);
  step<round_i>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  step<round_i>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  step<round_i>(c, d, a, b, x[6], 0xa3014314, 15);
  step<round_i>(b, c, d, a, x[13], 0x4e0811a1, 21);
  step<round_i>(a, b, c, d, x[4], 0xf7537e82, 6);
  step<round_i>(d, a, b, c, x[11], 0xbd3af235, 10);
  step<round_i>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  step<round_i>(b, c, d, a, x[9], 0xeb86d391, 21);
  // a to d began as copies, so the state still holds its values from before the block, and MD5
  // adds the two.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_add(audio_md5& md5, const unsigned char* bytes, size_t n) {
  // Must be worked out before the length grows, as it is the fill left by earlier calls.
  size_t begun = static_cast<size_t>(md5.length % 64);
  md5.length += n;
  if (begun > 0) {
    // With 60 bytes kept and 10 arriving, 4 complete the block, which is hashed, and the other 6
    // are kept.
    const size_t taken = n < 64 - begun ? n : 64 - begun;
    std::memcpy(md5.block + begun, bytes, taken);
    bytes += taken;
    n -= taken;
    // The block is still short and the input used up; going on would hash an unfilled block.
    if (begun + taken < 64) return;
    add_block(md5.state, md5.block);
  }
  for (; n >= 64; bytes += 64, n -= 64) add_block(md5.state, bytes);
  // The kept block is empty by now, so the remainder, under 64 bytes, goes to its start.
  std::memcpy(md5.block, bytes, n);
}

void md5_finish(audio_md5& md5, unsigned char digest[MD5_BYTES]) {
  // Taken before the padding is added, because md5_add counts those bytes in the length too.
  const uint64_t bits = md5.length * 8;
  unsigned char tail[72] = {0x80};
  const size_t begun = static_cast<size_t>(md5.length % 64);
  // The padding is 1 to 64 bytes and leaves 8 for the bit count at the end of a block: 55 bytes
  // begun give 1, 56 give 64. With the count that is 72 at most, the size of tail.
  const size_t padding = begun < 56 ? 56 - begun : 120 - begun;
  store_u32(tail + padding, static_cast<uint32_t>(bits));
  store_u32(tail + padding + 4, static_cast<uint32_t>(bits >> 32));
  md5_add(md5, tail, padding + 8);
  // The state now includes the padding, so nothing more can be added to this stream.
  for (int i = 0; i < 4; ++i) store_u32(digest + 4 * i, md5.state[i]);
}

}  // namespace loopcut
