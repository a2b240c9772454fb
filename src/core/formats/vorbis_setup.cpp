/*
 * Walks a Vorbis setup header from front to back and adds up the longest form of each part of an
 * audio packet. Codebooks are reduced to their dimensions and longest codeword; floors and
 * residues turn those into bit counts, and mappings tell which of them a mode's channels use. The
 * header gives no section sizes, so even fields that do not affect the bound must be read or
 * skipped at their exact width. A part that cannot be read makes the whole result empty.
 */
#include "formats/vorbis_setup.h"

#include <algorithm>
#include <cstring>

namespace loopcut {

namespace {

// Vorbis packs its headers least significant bit first.
struct bit_reader {
  const unsigned char* data;
  size_t bytes;
  size_t at = 0;  // in bits
  // Stays set once a read or skip passes the end. Reads from there on give 0, so a parser may read
  // several fields and check this once, but loops over large counts check it as they go.
  bool overrun = false;

  uint32_t read(int count) {
    // The first bit read becomes the lowest: from the byte 0x0D (binary 00001101), read(3) gives 5
    // and then read(5) gives 1.
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at >= bytes * 8) {
        overrun = true;
        return 0;
      }
      value |= static_cast<uint32_t>((data[at / 8] >> (at % 8)) & 1u) << i;
      ++at;
    }
    return value;
  }
  void skip(uint64_t count) {
    // Compared with the bits that remain, not with at + count, which could wrap for a huge count.
    if (count > bytes * 8 - std::min(at, bytes * 8)) {
      overrun = true;
      at = bytes * 8;
      return;
    }
    at += static_cast<size_t>(count);
  }
};

// The number of bits in `x`: ilog(0) = 0, ilog(1) = 1, ilog(7) = 3.
int ilog(uint32_t x) {
  int bits = 0;
  for (; x != 0; x >>= 1) ++bits;
  return bits;
}

// For a >= 0 and b > 0: ceil_div(10, 4) = 13 / 4 = 3.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

struct codebook {
  // Not zero in a book that read_codebook accepts; ceil_div divides by it.
  int32_t dimensions;
  int32_t longest;  // the longest codeword, in bits
};

// The largest r with r^dimensions <= entries: the values of a lookup-1 book.
uint32_t lookup1_values(uint32_t entries, uint32_t dimensions) {
  uint32_t r = 0;
  for (;;) {
    uint64_t power = 1;
    // For 81 entries and 4 dimensions, 3^4 = 81 still fits and 4^4 = 256 does not, so the result
    // is 3. Stopping as soon as the power passes `entries` keeps it within 64 bits.
    for (uint32_t d = 0; d < dimensions && power <= entries; ++d) power *= r + 1;
    if (power > entries) return r;
    ++r;
  }
}

bool read_codebook(bit_reader& in, codebook* book) {
  if (in.read(24) != 0x564342) return false;
  const uint32_t dimensions = in.read(16);
  const uint32_t entries = in.read(24);
  int32_t longest = 0;
  if (in.read(1) == 0) {  // lengths one by one
    const bool sparse = in.read(1) != 0;
    for (uint32_t e = 0; e < entries && !in.overrun; ++e) {
      // Lengths are stored less one, so a stored 4 is a codeword of 5 bits. In a sparse book a
      // flag comes first, and an unused entry has no length to read.
      if (!sparse || in.read(1) != 0) longest = std::max<int32_t>(longest, static_cast<int32_t>(in.read(5)) + 1);
    }
  } else {  // ordered: runs of each length in turn
    uint32_t length = in.read(5) + 1;
    for (uint32_t e = 0; e < entries && !in.overrun; ++length) {
      // The field is just wide enough for the entries left: with 6 left it has ilog(6) = 3 bits,
      // which can still say 7, hence the check. The length grows after an empty run too, but only
      // a run with entries counts towards the longest.
      const uint32_t run = in.read(ilog(entries - e));
      if (run > entries - e) return false;
      if (run > 0) longest = static_cast<int32_t>(length);
      e += run;
    }
  }
  const uint32_t lookup = in.read(4);
  if (lookup == 1 || lookup == 2) {
    in.skip(32 + 32);  // minimum and delta
    const uint32_t value_bits = in.read(4) + 1;
    in.skip(1);  // sequence flag
    const uint64_t values =
        lookup == 1 ? lookup1_values(entries, dimensions) : static_cast<uint64_t>(entries) * dimensions;
    // The values do not change how long a codeword is, but the next codebook starts right after
    // them.
    in.skip(values * value_bits);
  } else if (lookup != 0) {
    return false;
  }
  if (dimensions == 0) return false;
  *book = {static_cast<int32_t>(dimensions), longest};
  return !in.overrun;
}

int32_t longest_in(const std::vector<codebook>& books, uint32_t index, bool* ok) {
  // `*ok` is only ever cleared here, so a caller can look up several books and test it once, but
  // must test it before it indexes `books` itself.
  if (index >= books.size()) {
    *ok = false;
    return 0;
  }
  return books[index].longest;
}

// The most bits of one channel's floor.
bool read_floor(bit_reader& in, const std::vector<codebook>& books, int64_t* bits) {
  bool ok = true;
  const uint32_t type = in.read(16);
  if (type == 0) {
    const uint32_t order = in.read(8);
    in.skip(16 + 16);  // rate, bark map size
    const uint32_t amplitude_bits = in.read(6);
    in.skip(8);  // amplitude offset
    const uint32_t book_count = in.read(4) + 1;
    // One of the books, chosen by number, reads vectors until `order`
    // coefficients are read.
    int64_t most = 0;
    for (uint32_t i = 0; i < book_count; ++i) {
      const uint32_t b = in.read(8);
      const int32_t longest = longest_in(books, b, &ok);
      // With order 10, 4 dimensions and a longest codeword of 7 bits, 3 vectors take 21 bits. The
      // packet uses one book, so the costliest counts, not the sum.
      if (ok) most = std::max(most, ceil_div(order, books[b].dimensions) * longest);
    }
    *bits = static_cast<int64_t>(amplitude_bits) + ilog(book_count) + most;
  } else if (type == 1) {
    const uint32_t partitions = in.read(5);
    // The count has 5 bits and a class number 4, so 32 partitions and 16 classes are room enough.
    uint32_t partition_class[32];
    uint32_t classes = 0;
    for (uint32_t p = 0; p < partitions; ++p) {
      partition_class[p] = in.read(4);
      classes = std::max(classes, partition_class[p] + 1);
    }
    uint32_t class_dimensions[16];
    int64_t class_bits[16];
    for (uint32_t c = 0; c < classes; ++c) {
      class_dimensions[c] = in.read(3) + 1;
      const uint32_t subclass_bits = in.read(2);
      int64_t master = 0;
      if (subclass_bits != 0) master = longest_in(books, in.read(8), &ok);
      int64_t longest_sub = 0;
      for (uint32_t s = 0; s < (1u << subclass_bits); ++s) {
        const uint32_t book = in.read(8);
        // Book numbers are stored plus one here; 0 means that the subclass has no book and costs
        // no bits.
        if (book != 0) longest_sub = std::max<int64_t>(longest_sub, longest_in(books, book - 1, &ok));
      }
      // One master codeword picks the subclasses of a whole partition, then each dimension takes
      // at most one codeword: 6 + 3 * 5 = 21 bits for a master of 6, three dimensions and a
      // longest of 5.
      class_bits[c] = master + class_dimensions[c] * longest_sub;
    }
    const uint32_t multiplier = in.read(2) + 1;
    const uint32_t range_bits = in.read(4);
    int64_t total = 0;
    for (uint32_t p = 0; p < partitions; ++p) {
      in.skip(static_cast<uint64_t>(class_dimensions[partition_class[p]]) * range_bits);  // the X list
      total += class_bits[partition_class[p]];
    }
    // The number of heights a floor point can have, by multiplier. The flag for a floor in use and
    // two end points at full width come before the partitions: for 256 that is 1 + 2 * 8 = 17
    // bits.
    static constexpr uint32_t RANGES[] = {256, 128, 86, 64};
    *bits = 1 + 2 * ilog(RANGES[multiplier - 1] - 1) + total;
  } else {
    return false;
  }
  return ok && !in.overrun;
}

struct residue {
  uint32_t type;
  uint32_t begin;
  uint32_t end;
  uint32_t partition_size;
  int32_t class_book_dimensions;
  int32_t class_book_longest;
  int64_t partition_bits;  // the most bits of one partition, over every class and stage
};

bool read_residue(bit_reader& in, const std::vector<codebook>& books, residue* r) {
  bool ok = true;
  r->type = in.read(16);
  if (r->type > 2) return false;
  r->begin = in.read(24);
  r->end = in.read(24);
  r->partition_size = in.read(24) + 1;
  const uint32_t classifications = in.read(6) + 1;
  const uint32_t class_book = in.read(8);
  r->class_book_longest = longest_in(books, class_book, &ok);
  if (!ok) return false;
  r->class_book_dimensions = books[class_book].dimensions;
  uint32_t cascade[64];
  for (uint32_t c = 0; c < classifications; ++c) {
    const uint32_t low = in.read(3);
    const uint32_t high = in.read(1) != 0 ? in.read(5) : 0;
    // Bit s says whether stage s has a book: high 1 and low 5 give 13, stages 0, 2 and 3. The
    // cascades of all classes come before the first book number, so they are kept for a second
    // loop.
    cascade[c] = high * 8 + low;
  }
  r->partition_bits = 0;
  for (uint32_t c = 0; c < classifications; ++c) {
    int64_t bits = 0;
    for (int stage = 0; stage < 8; ++stage) {
      if ((cascade[c] >> stage & 1u) == 0) continue;
      const uint32_t b = in.read(8);
      const int32_t longest = longest_in(books, b, &ok);
      // A partition of 32 values with 4 dimensions and a longest codeword of 9 bits takes 8 * 9 =
      // 72 bits in this stage. A partition goes through every stage of its one class, so stages
      // add up and classes compete for the maximum.
      if (ok) bits += ceil_div(r->partition_size, books[b].dimensions) * longest;
    }
    r->partition_bits = std::max(r->partition_bits, bits);
  }
  return ok && !in.overrun;
}

// The most bits of a residue over `vectors` vectors of `length` values each.
int64_t residue_bits(const residue& r, int64_t vectors, int64_t length) {
  // The header's range may reach past a short block's spectrum, so it is cut to the vector. With
  // range 0 to 1000, length 128 and partitions of 32, 4 partitions remain; a class book of 2
  // dimensions and 5 bits adds 2 * 5 to their 4 * partition_bits.
  const int64_t begin = std::min<int64_t>(r.begin, length);
  const int64_t end = std::min<int64_t>(r.end, length);
  const int64_t partitions = std::max<int64_t>(end - begin, 0) / r.partition_size;
  const int64_t class_words = ceil_div(partitions, r.class_book_dimensions) * r.class_book_longest;
  return vectors * (class_words + partitions * r.partition_bits);
}

struct submap {
  uint32_t floor;
  uint32_t residue;
};

struct mapping {
  uint32_t mux[256];  // each channel's submap
  std::vector<submap> submaps;
};

bool read_mapping(bit_reader& in, int channels, mapping* m) {
  if (in.read(16) != 0) return false;
  const uint32_t submaps = in.read(1) != 0 ? in.read(4) + 1 : 1;
  if (in.read(1) != 0) {
    const uint32_t steps = in.read(8) + 1;
    // Each coupling step names two channels, in 1 bit each for stereo. Coupling adds nothing to a
    // packet's size, so the steps are passed over.
    in.skip(static_cast<uint64_t>(steps) * 2 * static_cast<uint64_t>(ilog(static_cast<uint32_t>(channels - 1))));
  }
  if (in.read(2) != 0) return false;
  for (int c = 0; c < channels; ++c) m->mux[c] = submaps > 1 ? in.read(4) : 0;
  for (uint32_t s = 0; s < submaps; ++s) {
    in.skip(8);  // time configuration, unused
    const uint32_t floor = in.read(8);
    const uint32_t residue = in.read(8);
    m->submaps.push_back({floor, residue});
  }
  for (int c = 0; c < channels; ++c) {
    // vorbis_mode_bounds indexes `submaps` with these numbers unchecked.
    if (m->mux[c] >= submaps) return false;
  }
  return !in.overrun;
}

}  // namespace

std::vector<vorbis_mode_bound> vorbis_mode_bounds(const unsigned char* packet, size_t bytes, int channels,
                                                  int32_t short_block, int32_t long_block) {
  bit_reader in = {packet, bytes};
  // The limit of 255 channels keeps `mux` within its 256 entries, and the length is tested before
  // the packet's first 7 bytes are looked at.
  if (channels < 1 || channels > 255 || bytes < 7 || packet[0] != 5 || std::memcmp(packet + 1, "vorbis", 6) != 0) {
    return {};
  }
  in.skip(7 * 8);
  // Counts are stored less one, here and in the sections below, so each section has at least one
  // entry.
  std::vector<codebook> books(in.read(8) + 1);
  for (codebook& book : books) {
    if (!read_codebook(in, &book)) return {};
  }
  const uint32_t transforms = in.read(6) + 1;
  for (uint32_t i = 0; i < transforms; ++i) {
    if (in.read(16) != 0) return {};
  }
  std::vector<int64_t> floors(in.read(6) + 1);
  for (int64_t& floor : floors) {
    if (!read_floor(in, books, &floor)) return {};
  }
  std::vector<residue> residues(in.read(6) + 1);
  for (residue& r : residues) {
    if (!read_residue(in, books, &r)) return {};
  }
  std::vector<mapping> mappings(in.read(6) + 1);
  for (mapping& m : mappings) {
    if (!read_mapping(in, channels, &m)) return {};
    for (const submap& s : m.submaps) {
      if (s.floor >= floors.size() || s.residue >= residues.size()) return {};
    }
  }
  const uint32_t mode_count = in.read(6) + 1;
  std::vector<vorbis_mode_bound> bounds;
  for (uint32_t i = 0; i < mode_count; ++i) {
    const bool long_blocks = in.read(1) != 0;
    in.skip(16 + 16);  // window and transform types
    const uint32_t map = in.read(8);
    if (map >= mappings.size() || in.overrun) return {};
    const mapping& m = mappings[map];
    const int32_t n = long_blocks ? long_block : short_block;
    // The packet type, the mode number, the neighbours' window flags of a long block.
    int64_t bits = 1 + ilog(mode_count - 1) + (long_blocks ? 2 : 0);
    // Each channel has a floor of its own, through its submap. With two modes, a long block starts
    // from 1 + 1 + 2 = 4 bits and a short one from 2.
    for (int c = 0; c < channels; ++c) bits += floors[m.submaps[m.mux[c]].floor];
    for (size_t s = 0; s < m.submaps.size(); ++s) {
      int64_t in_submap = 0;
      // A block of n samples has n / 2 spectral values per channel: two channels at n = 2048 make
      // one vector of 2048 values for residue 2, or two of 1024 for the other types.
      for (int c = 0; c < channels; ++c) in_submap += m.mux[c] == s ? 1 : 0;
      const residue& r = residues[m.submaps[s].residue];
      // Residue 2 codes the submap's channels interleaved, as one vector.
      bits += r.type == 2 ? residue_bits(r, 1, in_submap * (n / 2)) : residue_bits(r, in_submap, n / 2);
    }
    bounds.push_back({n, bits});
  }
  // A header cut off just before this bit fails here too, since a read past the end gives 0.
  if (in.read(1) != 1) return {};  // the framing bit
  return bounds;
}

}  // namespace loopcut
