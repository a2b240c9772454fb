// The platform's copy from an input file into an output stream, on real
// files: where the copy lands, what it leaves of the stream's position, and
// when the system refuses it.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> counting_bytes(size_t n) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return bytes;
}

// An input file and an unbuffered output stream, as a WAV run has them.
struct copy_files {
  input_file in = {-1};
  FILE* out = nullptr;
  fs::path out_path;
  copy_files(const fs::path& in_path, const fs::path& output) : out_path(output) {
    if (open_input_file(in_path.string().c_str(), &in) != 0) in.handle = -1;
    out = create_new_file(output.string().c_str());
    if (out != nullptr) std::setvbuf(out, nullptr, _IONBF, 0);
  }
  ~copy_files() {
    if (in.handle != -1) close_input_file(in);
    if (out != nullptr) std::fclose(out);
  }
  bool ready() const { return in.handle != -1 && out != nullptr; }
  bool put(const std::string& text) const { return std::fwrite(text.data(), 1, text.size(), out) == text.size(); }
  std::vector<unsigned char> contents() {
    std::fclose(out);
    out = nullptr;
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

#ifdef __linux__
// On one file system the bytes are copied at the stream's position, which
// then stands after them, so that what stdio writes next follows them.
TEST(CopyToStream, CopiesAtTheStreamsPositionOnOneFileSystem) {
  scratch_dir dir;
  const std::vector<unsigned char> source = counting_bytes(3 << 20);
  write_file(dir / "in", source);
  copy_files files(dir / "in", dir / "out");
  ASSERT_TRUE(files.ready());
  ASSERT_TRUE(files.put("head"));
  const stream_copy first = copy_to_stream(files.in, 1001, files.out, 2 << 20);
  EXPECT_EQ(first.bytes, 2 << 20);
  EXPECT_FALSE(first.refused);
  // The rest of the file and no more: a short count at its end, no refusal.
  const stream_copy second = copy_to_stream(files.in, 1001 + (2 << 20), files.out, 2 << 20);
  EXPECT_EQ(second.bytes, (3 << 20) - 1001 - (2 << 20));
  EXPECT_FALSE(second.refused);
  const stream_copy past_the_end = copy_to_stream(files.in, 3 << 20, files.out, 4);
  EXPECT_EQ(past_the_end.bytes, 0);
  EXPECT_FALSE(past_the_end.refused);
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", std::vector<unsigned char>(source.begin() + 1001, source.end()), "tail"));
}

// Between two file systems (a tmpfs for the second) the system may refuse
// the copy, as Linux does since 5.19, or make it: either way the stream holds
// what was copied, at its place; a refusal copies nothing, and a copy that is
// not refused is whole.
TEST(CopyToStream, BetweenTwoFileSystemsLeavesTheStreamRightWhateverTheSystemSays) {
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
  const stream_copy copied = copy_to_stream(files.in, 0, files.out, 1 << 16);
  // A copy that is not made is refused, so that a run stops asking.
  if (copied.refused) {
    EXPECT_EQ(copied.bytes, 0);
  } else {
    EXPECT_EQ(copied.bytes, 1 << 16);
  }
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", {source.begin(), source.begin() + copied.bytes}, "tail"));
}
#else
// Elsewhere the run reads and writes: every copy is refused, and nothing lands.
TEST(CopyToStream, IsRefusedAndWritesNothing) {
  scratch_dir dir;
  write_file(dir / "in", counting_bytes(1 << 16));
  copy_files files(dir / "in", dir / "out");
  ASSERT_TRUE(files.ready());
  ASSERT_TRUE(files.put("head"));
  const stream_copy copied = copy_to_stream(files.in, 0, files.out, 1 << 16);
  EXPECT_EQ(copied.bytes, 0);
  EXPECT_TRUE(copied.refused);
  ASSERT_TRUE(files.put("tail"));
  EXPECT_EQ(files.contents(), joined("head", {}, "tail"));
}
#endif

}  // namespace
