// Copies, from music.dat in the current directory, exactly the byte ranges
// that a default loopcut run writes (intro and loop, then the loop again) into
// 31 files with a 44-byte header each, with pread and write. It does nothing
// else, so its time is the floor for the same job.
//
//   range_copy [TAIL_SECONDS]
//
// With TAIL_SECONDS, each file also gets the bytes of `loopcut FTAIL_SECONDS`'s
// tail: that many seconds from the loop start, round the loop if it is shorter.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "catalogue/track_table.h"
#include "formats/wav_header.h"

namespace {

// One second of audio, as loopcut's chunks. Measured here, 1 MiB and 4 MiB
// buffers copy about 30 % and 40 % slower: they no longer fit in the L2 cache.
constexpr size_t BUFFER_BYTES = BYTES_PER_SECOND;

bool copy(int in, int out, off_t from, off_t to, std::vector<unsigned char>& buffer) {
  while (from < to) {
    const size_t want = static_cast<size_t>(to - from) < buffer.size() ? static_cast<size_t>(to - from) : buffer.size();
    const ssize_t got = pread(in, buffer.data(), want, from);
    if (got <= 0 || write(out, buffer.data(), static_cast<size_t>(got)) != got) return false;
    from += got;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const off_t tail = argc > 1 ? static_cast<off_t>(std::atoi(argv[1])) * BYTES_PER_SECOND : 0;
  resolve_track_table();
  const int in = open(ARCHIVE_NAME, O_RDONLY);
  if (in < 0) {
    std::perror(ARCHIVE_NAME);
    return 1;
  }
  std::vector<unsigned char> buffer(BUFFER_BYTES);
  const unsigned char header[WAV_HEADER_BYTES] = {};
  for (int i = 0; i < TRACK_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "copy%02d.wav", i + 1);
    const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const track_entry& t = track_table[i];
    bool ok = out >= 0 && write(out, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
                    copy(in, out, t.start, t.loop_end, buffer) && copy(in, out, t.loop_start, t.loop_end, buffer);
    for (off_t left = tail; ok && left > 0;) {
      const off_t loop = t.loop_end - t.loop_start;
      const off_t n = left < loop ? left : loop;
      ok = copy(in, out, t.loop_start, t.loop_start + n, buffer);
      left -= n;
    }
    if (out < 0 || close(out) != 0 || !ok) {
      std::perror(name);
      return 1;
    }
  }
  close(in);
  return 0;
}
