// The patches that put a file's loudness into a stream on its way out: every
// piece of the stream, wherever it is cut, gets the bytes that the patches
// put at its offsets, later patches over earlier ones, and no others.
#include "driver/run_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace loopcut;

namespace {

std::vector<unsigned char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(RunStream, EveryPieceGetsThePatchesThatLieOverIt) {
  const std::string stream = "0123456789abcdefghij";
  const std::vector<byte_patch> patches = {{3, bytes_of("XYZ")}, {5, bytes_of("pq")}, {18, bytes_of("!!")}};
  // The whole stream as the patches leave it, written out by hand.
  const std::string expected = "012XYpq789abcdefgh!!";
  for (const size_t piece : {1u, 2u, 3u, 4u, 7u, 20u}) {
    std::string out;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const size_t n = std::min(piece, stream.size() - at);
      std::vector<unsigned char> scratch;
      const auto* in = reinterpret_cast<const unsigned char*>(stream.data() + at);
      const unsigned char* put = patched(patches, static_cast<int64_t>(at), in, n, scratch);
      // A piece that no patch touches goes out as it came.
      const bool touched = expected.compare(at, n, stream, at, n) != 0;
      EXPECT_EQ(put != in, touched) << "at " << at << " in pieces of " << piece;
      out.append(reinterpret_cast<const char*>(put), n);
    }
    EXPECT_EQ(out, expected) << "in pieces of " << piece;
  }
}

}  // namespace
