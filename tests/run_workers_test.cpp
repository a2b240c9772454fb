// How many encoders a run keeps at once, through the real binary: no more
// than --jobs while the loudness is measured beside them, and no more than
// the memory holds, each counted with its buffers; the memory as the
// cgroups leave it, their cache counted as free. The cgroups are faked for
// the child in a mount namespace of its own (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "partial_files.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

// Cgroup files for the child in `root`: a cgroup v2 of its own whose limit
// is `limit` bytes, which holds `current`, `cache` of them the page cache
// that the kernel would drop first.
fs::path fake_cgroup(const scratch_dir& root, long long limit, long long current, long long cache) {
  write_files(root.path, {{"proc/self/cgroup", "0::/loopcut-test\n"},
                          {"proc/self/mountinfo", "35 26 0:30 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                          {"sys/fs/cgroup/loopcut-test/memory.max", std::to_string(limit) + "\n"},
                          {"sys/fs/cgroup/loopcut-test/memory.current", std::to_string(current) + "\n"},
                          {"sys/fs/cgroup/loopcut-test/memory.stat", "inactive_file " + std::to_string(cache) + "\n"}});
  return root.path;
}

#if LOOPCUT_HAS_FLAC
// The threads of the process `pid` ("Threads:" in its status), or -1.
int threads_of(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int threads = -1;
      status >> threads;
      return threads;
    }
  }
  return -1;
}
#endif

// In a 1 GB container, the page cache that reading the archive left fills
// the cgroup to its limit: the cache is free memory, and only a cgroup
// really full refuses the run, before any file is begun.
TEST(RunWorkers, ACgroupFullOfCacheStillHasRoom) {
  REQUIRE_ROOT("a mount namespace with the cgroup files of the test's");
  if (under_emulator()) GTEST_SKIP() << "the emulator reads the system's files for itself";
  struct container_case {
    long long cache;
    int exit_status;
    std::string last_line;
    std::vector<std::string> files;
  };
  constexpr long long GIGABYTE = 1LL << 30;
  const container_case cases[] = {
      {600000000, 0, create_line(2), {"music.dat", track_name(2)}},
      {0, 1, "out of memory\n", {"music.dat"}},
  };
  for (const container_case& c : cases) {
    SCOPED_TRACE(c.cache);
    scratch_dir dir;
    link_full_archive(dir);
    const scratch_dir cgroup;
    process_limits container;
    container.cgroup_files = fake_cgroup(cgroup, GIGABYTE, GIGABYTE, c.cache);
    const process_result result = run_loopcut(dir.path, {"T2", "1"}, container);
    EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + c.last_line);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(list_dir(dir.path), c.files);
  }
}

#if LOOPCUT_HAS_FLAC
// Each encoder is counted with the chunk it renders into and its sink's
// buffer beside the format's bound and its thread, and in pieces with the
// piece's encoded bytes too: room for four workers in pieces, to the byte,
// starts four; a byte less, three. Room for two whole tracks' encoders but
// not two pieces' encodes whole tracks on two, to the end. Eight tracks, so
// that --jobs=8 plans eight.
TEST(RunWorkers, EachEncoderIsCountedWithItsBuffers) {
  REQUIRE_ROOT("a mount namespace with the cgroup files of the test's");
  if (under_emulator()) GTEST_SKIP() << "the emulator's threads are its own";
  constexpr long long FLAC_BOUND = 3 << 19;     // the format's measured bound
  constexpr long long CHUNK = 176400;           // one second of audio
  constexpr long long SINK_BUFFER = 1 << 16;    // what the sink gathers before it writes
  constexpr long long THREAD = (4 << 20) + 4096;  // a worker's stack, and a page
  // Level 0's pieces: 382 blocks of 1152 frames (the most under ten
  // seconds), each frame at most its header and CRC (21 bytes) and 1152
  // frames of 33 bits.
  constexpr long long PIECE_BYTES = 382 * (21 + (33 * 1152 + 7) / 8);
  constexpr long long WHOLE = FLAC_BOUND + CHUNK + SINK_BUFFER + THREAD;
  constexpr long long IN_PIECES = WHOLE + PIECE_BYTES;
  const std::pair<long long, int> cases[] = {{4 * IN_PIECES, 4}, {4 * IN_PIECES - 1, 3}, {2 * WHOLE, 2}};
  for (const auto& [room, workers] : cases) {
    SCOPED_TRACE(room);
    scratch_dir dir;
    link_full_archive(dir);
    const scratch_dir cgroup;
    process_limits limited;
    limited.cgroup_files = fake_cgroup(cgroup, room, 0, 0);
    const running_process run =
        start_loopcut(dir.path, {"T1-8", "1", "--format=flac", "--flac-level=0", "--jobs=8"}, limited);
    // Every worker is started before the first file is begun.
    EXPECT_TRUE(wait_for_partial_files(dir.path, 1, 0));
    EXPECT_EQ(threads_of(run.pid), 1 + workers);
    const process_result result = wait_for(run, 60);
    EXPECT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(list_dir(dir.path).size(), 9u);
  }
}

// Whether the FLAC file at `path` is still being encoded: its stream info's
// checksum of the samples (bytes 26 to 41) is written only as it is finished.
bool being_encoded(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  char head[42] = {};
  file.read(head, sizeof head);
  return file.gcount() < 42 || std::all_of(head + 26, head + 42, [](char b) { return b == 0; });
}

// The loudness's measurers take workers of their own beside the encoders:
// however many threads the run has, no more than --jobs tracks are encoded
// at once. Seen with the run stopped, again and again, its files counted.
TEST(RunWorkers, WithTheLoudnessNoMoreThanJobsEncodeAtOnce) {
  SKIP_ENCODING_UNDER_EMULATOR();
  scratch_dir dir;
  link_full_archive(dir);
  const running_process run =
      start_loopcut(dir.path, {"T1-8", "2", "--format=flac", "--flac-level=0", "--jobs=2", "--replaygain"});
  size_t most = 0;
  int looks = 0;
  while (stop(run)) {
    size_t encoding = 0;
    for (const fs::path& path : partial_files(dir.path)) encoding += being_encoded(path) ? 1 : 0;
    most = std::max(most, encoding);
    ++looks;
    resume(run);
    usleep(2000);
  }
  const process_result result = wait_for(run);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(most, 2u) << looks << " looks";
}
#endif

}  // namespace
