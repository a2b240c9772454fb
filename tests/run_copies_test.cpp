// A WAV run's in-kernel copies, through the real binary: that the unfaded
// audio is copied, and that each way a copy can end early or not begin (no
// descriptor for it, a file-size limit, a full file system, an archive that
// shrinks, a stop and a continue) leaves the message, the exit status and the
// files that reading and writing leave.
// The archive lies beside the files, on their file system, where the system
// copies between them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "expected_wav.h"
#include "partial_files.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

constexpr long long TRACK_3_END = 56689212;
constexpr long long TRACK_7_END = 153217932;

// The audio bytes of 1-based track n with `repeat` passes and no fade.
long long data_bytes(int n, int repeat) {
  const reference_track& t = REFERENCE_TRACKS[n - 1];
  return (t.loop_end - t.start) + static_cast<long long>(repeat - 1) * (t.loop_end - t.loop_start);
}

// Track 7 with ten passes, no fade: 292 MB, every byte of it a copy.
TEST(RunCopies, UnfadedAudioIsCopiedInsideTheKernel) {
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_7_END);
  const process_result result = run_loopcut(dir.path, {"T7", "10"});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(compare_output(dir / track_name(7), dir / "music.dat", 7, 10, 0, 0), "");
  if (result.write_calls < 0) GTEST_SKIP() << "this system does not count a process's system calls";
  // Reading and writing would take a write per 176400-byte chunk: 1658.
  const long long chunk_writes = data_bytes(7, 10) / 176400;
  EXPECT_LT(result.write_calls, chunk_writes / 4) << "of " << chunk_writes;
}

// With no descriptor left for the copy's pipe the copy cannot begin: reading
// and writing move every byte, and the file is the same.
TEST(RunCopies, NoDescriptorForTheCopyLeavesItAllToReadAndWrite) {
  if (under_emulator()) GTEST_SKIP() << "the limit would bind the emulator's own files";
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_3_END);
  process_limits six_files;
  six_files.open_files = 6;  // standard input, output and error, the archive, the output folder and the file
  const process_result result = run_loopcut(dir.path, {"T2", "2"}, six_files);
  EXPECT_EQ(result.out, summary_line(2, 2, 2, 0, 0) + create_line(2));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_output(dir / track_name(2), dir / "music.dat", 2, 2, 0, 0), "");
  if (result.write_calls >= 0) {
    EXPECT_GE(result.write_calls, data_bytes(2, 2) / 176400);
  }
}

// The limit falls inside the first frame of a copy, at the start of the
// second pass's range (where the copy fails at once), inside that range, on
// the last byte of the audio, and just after it, where the file is complete.
// (Standard output, a file here, takes the limit too: none is below it.)
TEST(RunCopies, FileSizeLimitWhereverItFallsInTheCopiedAudio) {
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_3_END);
  const long long pass = data_bytes(2, 1);
  const long long file = 44 + data_bytes(2, 2);
  for (const long long limit : {44LL + 4000 + 1, 44 + pass, 44 + pass + 7000001, file - 1, file}) {
    process_limits size_limit;
    size_limit.file_size = limit;
    const process_result result = run_loopcut(dir.path, {"T2", "2"}, size_limit);
    if (limit == file) {
      EXPECT_EQ(result.out, summary_line(2, 2, 2, 0, 0) + create_line(2));
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(compare_output(dir / track_name(2), dir / "music.dat", 2, 2, 0, 0), "");
      continue;
    }
    EXPECT_EQ(result.out, summary_line(2, 2, 2, 0, 0) + create_line(2) + "cannot write " + track_name(2) +
                              ": File too large\n")
        << "limit " << limit;
    EXPECT_EQ(result.exit_status, 1) << "limit " << limit;
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"}) << "limit " << limit;
  }
}

// A tmpfs of its own (root only), holding the archive and the files.
struct small_file_system {
  scratch_dir dir;
  bool mounted = false;
  explicit small_file_system(const std::string& size) {
    mounted = mount("none", dir.path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
  }
  ~small_file_system() {
    if (mounted) umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// The room check counts the room of the file that track 2 replaces; held
// open, that file keeps its room, and track 3's file fills the file system
// 8.7 MB into its audio, in the middle of a copied range.
TEST(RunCopies, FileSystemThatFillsUnderACopy) {
  small_file_system small("105m");
  if (!small.mounted) {
    if (running_under_ci()) FAIL() << "cannot mount a tmpfs, and CI runs as root";
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const scratch_dir& dir = small.dir;
  write_archive_prefix(dir, TRACK_3_END);
  ASSERT_EQ(run_loopcut(dir.path, {"T2", "2"}).exit_status, 0);
  const int held = open((dir / track_name(2)).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const process_result result = run_loopcut(dir.path, {"T2-3", "1"});
  close(held);
  EXPECT_EQ(result.out, summary_line(2, 3, 1, 0, 0) + create_line(2) + create_line(3) + "cannot write " +
                            track_name(3) + ": No space left on device\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(partial_files(dir.path), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(dir / track_name(3)));
  EXPECT_EQ(compare_output(dir / track_name(2), dir / "music.dat", 2, 1, 0, 0), "");
}

// Cut inside a frame of track 7's loop while its passes are being copied:
// the next pass's copy stops at the new end and the read after it finds it.
TEST(RunCopies, ArchiveThatShrinksUnderACopy) {
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_7_END);
  const running_process process = start_loopcut(dir.path, {"T7", "10"});
  EXPECT_TRUE(wait_for_partial_files(dir.path));
  kill(process.pid, SIGSTOP);
  fs::resize_file(dir / "music.dat", static_cast<uintmax_t>(REFERENCE_TRACKS[6].loop_start + 10000001));
  kill(process.pid, SIGCONT);
  const process_result result = wait_for(process);
  EXPECT_EQ(result.out, summary_line(7, 7, 10, 0, 0) + create_line(7) +
                            "cannot read music.dat: unexpected end of file\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

// A stop (Ctrl+Z) and a continue in the middle of a copy end it early, with
// part of its bytes copied: the run carries on from exactly there, with
// every fade and both kinds of it.
TEST(RunCopies, StopsAndContinuesInTheMiddleOfCopiesLeaveTheSameFiles) {
  children_without_leak_check();
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_7_END);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"T7", "10"},
                                               std::vector<std::string>{"T7", "10", "f20", "P2"},
                                               std::vector<std::string>{"T7", "10", "F30", "P3"}}) {
    const running_process process = start_loopcut(dir.path, args);
    EXPECT_TRUE(wait_for_partial_files(dir.path));
    for (int i = 0; i < 200 && kill(process.pid, SIGSTOP) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      kill(process.pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    kill(process.pid, SIGCONT);
    const process_result result = wait_for(process);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    const int fade = args.size() < 3 ? 0 : (args[2][0] == 'f' ? 1 : -1) * std::stoi(args[2].substr(1));
    const int pattern = args.size() < 4 ? 0 : std::stoi(args[3].substr(1));
    EXPECT_EQ(compare_output(dir / track_name(7), dir / "music.dat", 7, 10, fade, pattern), "") << args.size();
  }
}

}  // namespace
