// The platform's positioned writes and its copy from an input file into an
// output file, on real files: where the bytes land, and when the system
// refuses the copy. Standard output told from the archive. The cgroups'
// memory, from cgroup files laid out here.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "scratch_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/memory_room.h"
#endif

using namespace loopcut;

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> counting_bytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return bytes;
}

// An input file and an output file, as a WAV run has them, and where the
// run's next byte goes.
struct copy_files {
  input_file in = {-1};
  output_file out = {-1};
  bool out_open = false;
  output_folder folder = {-1, ""};
  bool folder_open = false;
  fs::path out_path;
  int64_t position = 0;
  copy_files(const fs::path& in_path, const fs::path& output) : out_path(output) {
    if (open_input_file(in_path.string().c_str(), &in) != 0) in.handle = -1;
    folder_open = open_output_folder(output.parent_path().string().c_str(), &folder) == 0;
    out_open = folder_open && create_new_file(folder, output.filename().string().c_str(), &out) == 0;
  }
  ~copy_files() {
    if (in.handle != -1) close_input_file(in);
    if (out_open) close_output_file(out);
    if (folder_open) close_output_folder(folder);
  }
  bool ready() const { return in.handle != -1 && out_open; }
  bool put(const std::string& text) {
    const int error = write_at(out, position, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    position += static_cast<int64_t>(text.size());
    return error == 0;
  }
  file_copy copy(int64_t offset, int32_t n) {
    const file_copy copied = copy_to_file(in, offset, out, position, n);
    position += copied.bytes;
    return copied;
  }
  std::vector<unsigned char> contents() {
    if (out_open) close_output_file(out);
    out_open = false;
    return read_file(out_path);
  }
};

std::vector<unsigned char> joined(const std::string& head, const std::vector<unsigned char>& middle,
                                  const std::string& tail) {
  std::vector<unsigned char> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), middle.begin(), middle.end());
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// A write at an earlier offset replaces what stands there, and one past the
// end leaves the bytes between as zeros: what a format that goes back to
// finish its header relies on.
TEST(WriteAt, WritesWhereItIsToldAndNowhereElse) {
  scratch_dir dir;
  output_folder folder;
  ASSERT_EQ(open_output_folder(dir.path.string().c_str(), &folder), 0);
  output_file out;
  ASSERT_EQ(create_new_file(folder, "out", &out), 0);
  const auto put = [&](int64_t offset, const std::string& text) {
    return write_at(out, offset, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  };
  EXPECT_EQ(put(0, "abcdefgh"), 0);
  EXPECT_EQ(put(2, "XY"), 0);
  EXPECT_EQ(put(10, "end"), 0);
  EXPECT_EQ(close_output_file(out), 0);
  const std::vector<unsigned char> expected = {'a', 'b', 'X', 'Y', 'e', 'f', 'g', 'h', 0, 0, 'e', 'n', 'd'};
  EXPECT_EQ(read_file(dir / "out"), expected);
  // A name that is taken is never opened.
  output_file again;
  EXPECT_EQ(create_new_file(folder, "out", &again), EEXIST);
  close_output_folder(folder);
}

// Standard output given to `path` for as long as this lives, as a shell's
// `1<>PATH` gives it: the file opened for writing, not truncated.
struct stdout_to_file {
#ifdef _WIN32
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE file;
  explicit stdout_to_file(const fs::path& path)
      : file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    SetStdHandle(STD_OUTPUT_HANDLE, file);
  }
  ~stdout_to_file() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);
  }
#else
  int saved = dup(1);
  explicit stdout_to_file(const fs::path& path) {
    std::fflush(stdout);
    const int fd = open(path.c_str(), O_WRONLY);
    dup2(fd, 1);
    close(fd);
  }
  ~stdout_to_file() {
    dup2(saved, 1);
    close(saved);
  }
#endif
};

// The archive is standard output only where standard output is that very
// file: not the console or pipe the tests run on, not another file, nor a
// file of the same contents.
TEST(IsStandardOutput, OnlyWhereStandardOutputIsThatVeryFile) {
  scratch_dir dir;
  write_file(dir / "music.dat", counting_bytes(4096));
  write_file(dir / "copy.dat", counting_bytes(4096));
  input_file archive;
  ASSERT_EQ(open_input_file((dir / "music.dat").string().c_str(), &archive), 0);
  // Told once standard output is back: gtest writes there.
  const bool on_the_tests_output = is_standard_output(archive);
  bool on_the_archive = false;
  bool on_a_copy = true;
  {
    const stdout_to_file to_archive(dir / "music.dat");
    on_the_archive = is_standard_output(archive);
  }
  {
    const stdout_to_file to_copy(dir / "copy.dat");
    on_a_copy = is_standard_output(archive);
  }
  close_input_file(archive);
  EXPECT_FALSE(on_the_tests_output);
  EXPECT_TRUE(on_the_archive);
  EXPECT_FALSE(on_a_copy);
  EXPECT_EQ(read_file(dir / "music.dat"), counting_bytes(4096));
}

#ifdef __linux__
// On one file system the bytes are copied at the offset given, so that what
// is written after them follows them.
TEST(CopyToFile, CopiesAtTheOffsetGivenOnOneFileSystem) {
  scratch_dir dir;
  const std::vector<unsigned char> source = counting_bytes(3 << 20);
  write_file(dir / "in", source);
  copy_files files(dir / "in", dir / "out");
  ASSERT_TRUE(files.ready());
  ASSERT_TRUE(files.put("head"));
  const file_copy first = files.copy(1001, 2 << 20);
  EXPECT_EQ(first.bytes, 2 << 20);
  EXPECT_FALSE(first.refused);
  // The rest of the file and no more: a short count at its end, no refusal.
  const file_copy second = files.copy(1001 + (2 << 20), 2 << 20);
  EXPECT_EQ(second.bytes, (3 << 20) - 1001 - (2 << 20));
  EXPECT_FALSE(second.refused);
  const file_copy past_the_end = files.copy(3 << 20, 4);
  EXPECT_EQ(past_the_end.bytes, 0);
  EXPECT_FALSE(past_the_end.refused);
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", std::vector<unsigned char>(source.begin() + 1001, source.end()), "tail"));
}

// Between two file systems (a tmpfs for the second) the system may refuse
// the copy, as Linux does since 5.19, or make it: either way the file holds
// what was copied, at its place; a refusal copies nothing, and a copy that is
// not refused is whole.
TEST(CopyToFile, BetweenTwoFileSystemsLeavesTheFileRightWhateverTheSystemSays) {
  scratch_dir dir;
  const fs::path other_root = "/dev/shm";
  struct stat here = {};
  struct stat there = {};
  if (stat(dir.path.c_str(), &here) != 0 || stat(other_root.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::vector<unsigned char> source = counting_bytes(1 << 16);
  write_file(dir / "in", source);
  struct removed_at_end {
    fs::path path;
    ~removed_at_end() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } out = {other_root / ("loopcut-copy-test-" + std::to_string(getpid()))};
  copy_files files(dir / "in", out.path);
  ASSERT_TRUE(files.ready());
  ASSERT_TRUE(files.put("head"));
  const file_copy copied = files.copy(0, 1 << 16);
  // A copy that is not made is refused, so that a run stops asking.
  if (copied.refused) {
    EXPECT_EQ(copied.bytes, 0);
  } else {
    EXPECT_EQ(copied.bytes, 1 << 16);
  }
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", {source.begin(), source.begin() + copied.bytes}, "tail"));
}

// Linux refuses to splice into a file opened for appending (EINVAL): the
// copy is refused, so that a run stops asking and reads and writes instead,
// and none of it lands in the file, though the archive's side was read.
TEST(CopyToFile, IntoAFileThatOnlyAppendsIsRefusedAndWritesNothing) {
  scratch_dir dir;
  write_file(dir / "in", counting_bytes(1 << 16));
  copy_files files(dir / "in", dir / "out");
  ASSERT_TRUE(files.ready());
  ASSERT_TRUE(files.put("head"));
  const int fd = static_cast<int>(files.out.handle);
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_APPEND), 0);
  const file_copy copied = files.copy(0, 1 << 16);
  EXPECT_EQ(copied.bytes, 0);
  EXPECT_TRUE(copied.refused);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", {}, "tail"));
}
#else
// Elsewhere the run reads and writes: every copy is refused, and nothing lands.
TEST(CopyToFile, IsRefusedAndWritesNothing) {
  scratch_dir dir;
  write_file(dir / "in", counting_bytes(1 << 16));
  copy_files files(dir / "in", dir / "out");
  ASSERT_TRUE(files.ready());
  ASSERT_TRUE(files.put("head"));
  const file_copy copied = files.copy(0, 1 << 16);
  EXPECT_EQ(copied.bytes, 0);
  EXPECT_TRUE(copied.refused);
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", {}, "tail"));
}
#endif

#ifndef _WIN32
// The room the cgroups leave, read from files laid out as the system has
// them below a root of the test's: /proc/self/cgroup, /proc/self/mountinfo
// and the cgroup files. Each case's expectation is worked out by hand.
TEST(CgroupMemory, TheLeastRoomOfEveryCgroupAboveTheProcessCountingTheCacheAsFree) {
  const std::string v2_mount = "35 26 0:30 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string hybrid_mounts =
      "36 26 0:31 / /sys/fs/cgroup rw - tmpfs tmpfs rw,mode=755\n"
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  using files = std::vector<std::pair<std::string, std::string>>;
  struct cgroup_case {
    const char* what;
    files laid_out;
    int64_t room;
  };
  const cgroup_case cases[] = {
      {"a 1 GB container after the archive was read: most of what it holds is cache",
       {{"proc/self/cgroup", "0::/box\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/box/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/box/memory.current", "1000000000\n"},
        {"sys/fs/cgroup/box/memory.stat", "anon 300000000\nfile 650000000\nactive_file 50000000\n"
                                          "inactive_file 600000000\nactive_anon 0\n"}},
       1073741824 - (1000000000 - 600000000)},
      {"no limit",
       {{"proc/self/cgroup", "0::/box\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/box/memory.max", "max\n"},
        {"sys/fs/cgroup/box/memory.current", "1000000000\n"}},
       -1},
      {"a parent's limit binds where the process's own cgroup has none",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/memory.current", "100\n"},
        {"sys/fs/cgroup/a/memory.max", "500000000\n"},
        {"sys/fs/cgroup/a/memory.current", "450000000\n"},
        {"sys/fs/cgroup/a/memory.stat", "inactive_file 0\n"}},
       50000000},
      {"the process's own cgroup has less room than its parent",
       {{"proc/self/cgroup", "0::/a/b/\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/b/memory.max", "100000000\n"},
        {"sys/fs/cgroup/a/b/memory.current", "70000000\n"},
        {"sys/fs/cgroup/a/b/memory.stat", "inactive_file 10000000\n"},
        {"sys/fs/cgroup/a/memory.max", "1000000000\n"},
        {"sys/fs/cgroup/a/memory.current", "200000000\n"}},
       40000000},
      {"more held than the limit, cache and all",
       {{"proc/self/cgroup", "0::/box\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/box/memory.max", "100000000\n"},
        {"sys/fs/cgroup/box/memory.current", "300000000\n"},
        {"sys/fs/cgroup/box/memory.stat", "inactive_file 150000000\n"}},
       0},
      {"a container that sees its own cgroup as the mount's root",
       {{"proc/self/cgroup", "0::/system.slice/docker-1.scope\n"},
        {"proc/self/mountinfo", "35 26 0:30 /system.slice/docker-1.scope /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/memory.max", "1000000000\n"},
        {"sys/fs/cgroup/memory.current", "100000000\n"}},
       900000000},
      {"a mount point with a blank, as mountinfo escapes it",
       {{"proc/self/cgroup", "0::/box\n"},
        {"proc/self/mountinfo", "35 26 0:30 / /sys/fs/cgroup\\040x rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup x/box/memory.max", "1000\n"},
        {"sys/fs/cgroup x/box/memory.current", "1\n"}},
       999},
      {"cgroup v1's memory controller, v2 beside it holding none; its whole subtree's cache",
       {{"proc/self/cgroup", "9:name=systemd:/\n4:memory:/job\n3:cpu:/\n0::/\n"},
        {"proc/self/mountinfo", hybrid_mounts},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "2000000000\n"},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", "1500000000\n"},
        {"sys/fs/cgroup/memory/job/memory.stat", "cache 1200000000\ninactive_file 100\n"
                                                 "total_inactive_file 1000000000\n"}},
       1500000000},
      {"cgroup v1 without a limit of its own, under a parent with one",
       {{"proc/self/cgroup", "4:memory:/a/job\n0::/\n"},
        {"proc/self/mountinfo", hybrid_mounts},
        {"sys/fs/cgroup/memory/a/job/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/a/job/memory.usage_in_bytes", "1000\n"},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "3000000000\n"},
        {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", "1000000000\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "5000000000\n"}},
       2000000000},
      {"no cgroup files at all", {}, -1},
  };
  for (const cgroup_case& c : cases) {
    scratch_dir root;
    write_files(root.path, c.laid_out);
    EXPECT_EQ(cgroup_memory_room(root.path.string()), c.room) << c.what;
  }
}
#endif

}  // namespace
