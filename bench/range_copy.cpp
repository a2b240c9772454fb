// Copies, from music.dat in the current directory, exactly the byte ranges
// that a default loopcut run writes (intro and loop, then the loop again) into
// 31 files with a 44-byte header each. It does nothing else, so its time is
// the floor for the same job done the same way.
//
//   range_copy [--spliced | --copy-file-range | --mapped] [TAIL_SECONDS]
//
// By default with pread and write. --spliced copies each range in pieces of
// COPY_PIECE_BYTES with copy_to_stream, as a WAV run copies its unfaded
// audio; --copy-file-range the same pieces with copy_file_range; --mapped
// writes each piece from a window of the archive mapped into memory
// (MAP_POPULATE), never more than one window at a time.
// With TAIL_SECONDS, each file also gets the bytes of `loopcut FTAIL_SECONDS`'s
// tail: that many seconds from the loop start, round the loop if it is shorter.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "catalogue/track_table.h"
#include "formats/wav_header.h"
#include "platform/files.h"
#include "render/track_renderer.h"

using namespace loopcut;

namespace {

// One second of audio, as loopcut's chunks. Measured here, 1 MiB and 4 MiB
// buffers copy about 30 % and 40 % slower: they no longer fit in the L2 cache.
constexpr size_t BUFFER_BYTES = BYTES_PER_SECOND;

enum class method { read_write, spliced, copy_file_range, mapped };

bool read_write(int in, int out, off_t from, off_t to, std::vector<unsigned char>& buffer) {
  while (from < to) {
    const size_t want = std::min(static_cast<size_t>(to - from), buffer.size());
    const ssize_t got = pread(in, buffer.data(), want, from);
    if (got <= 0 || write(out, buffer.data(), static_cast<size_t>(got)) != got) return false;
    from += got;
  }
  return true;
}

// As a WAV run copies: at the file's offsets, which the copy leaves as they were.
bool spliced(input_file in, int out, off_t from, off_t to) {
  off_t at = lseek(out, 0, SEEK_CUR);
  while (from < to) {
    const auto want = static_cast<int32_t>(std::min(to - from, static_cast<off_t>(COPY_PIECE_BYTES)));
    if (copy_to_file(in, from, {out}, at, want).bytes != want) return false;
    from += want;
    at += want;
  }
  return lseek(out, at, SEEK_SET) == at;
}

bool kernel_copy(int in, int out, off_t from, off_t to) {
  while (from < to) {
    const size_t want = std::min(static_cast<size_t>(to - from), static_cast<size_t>(COPY_PIECE_BYTES));
    const ssize_t got = copy_file_range(in, &from, out, nullptr, want, 0);
    if (got <= 0) return false;
  }
  return true;
}

bool mapped(int in, int out, off_t from, off_t to) {
  const off_t page = sysconf(_SC_PAGESIZE);
  while (from < to) {
    const off_t base = from / page * page;
    const size_t want = std::min(static_cast<size_t>(to - from), static_cast<size_t>(COPY_PIECE_BYTES));
    const size_t length = static_cast<size_t>(from - base) + want;
    void* window = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, in, base);
    if (window == MAP_FAILED) return false;
    const ssize_t put = write(out, static_cast<const unsigned char*>(window) + (from - base), want);
    munmap(window, length);
    if (put != static_cast<ssize_t>(want)) return false;
    from += put;
  }
  return true;
}

bool copy(method how, int in, FILE* out, off_t from, off_t to, std::vector<unsigned char>& buffer) {
  switch (how) {
    case method::spliced:
      return spliced({in}, fileno(out), from, to);
    case method::copy_file_range:
      return kernel_copy(in, fileno(out), from, to);
    case method::mapped:
      return mapped(in, fileno(out), from, to);
    case method::read_write:
      break;
  }
  return read_write(in, fileno(out), from, to, buffer);
}

}  // namespace

int main(int argc, char** argv) {
  method how = method::read_write;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--spliced") == 0) {
    how = method::spliced;
    ++arg;
  } else if (arg < argc && std::strcmp(argv[arg], "--copy-file-range") == 0) {
    how = method::copy_file_range;
    ++arg;
  } else if (arg < argc && std::strcmp(argv[arg], "--mapped") == 0) {
    how = method::mapped;
    ++arg;
  }
  const off_t tail = arg < argc ? static_cast<off_t>(std::atoi(argv[arg])) * BYTES_PER_SECOND : 0;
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
    // Unbuffered, as a WAV run's file: every write goes straight to the descriptor.
    FILE* out = std::fopen(name, "wb");
    const track_entry& t = track_table[i];
    bool ok = out != nullptr && std::setvbuf(out, nullptr, _IONBF, 0) == 0 &&
              write(fileno(out), header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
              copy(how, in, out, t.start, t.loop_end, buffer) && copy(how, in, out, t.loop_start, t.loop_end, buffer);
    for (off_t left = tail; ok && left > 0;) {
      const off_t loop = t.loop_end - t.loop_start;
      const off_t n = left < loop ? left : loop;
      ok = copy(how, in, out, t.loop_start, t.loop_start + n, buffer);
      left -= n;
    }
    if (out == nullptr || std::fclose(out) != 0 || !ok) {
      std::perror(name);
      return 1;
    }
  }
  close(in);
  return 0;
}
