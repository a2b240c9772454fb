// What a hostile or unlucky setting does to a run, through the real binary:
// another run with the same process id, archives that are no files, paths at
// the system's limit or with a backslash, set-ID bits, the archive as an
// output, a folder that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "partial_files.h"
#include "refusal_cases.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

// Two containers on one volume: each run is process 1 of its own PID
// namespace, so both have the same process id. Each either puts its own
// whole file in place or fails; neither takes the other's for its own.
TEST(RunHazards, TwoRunsWithOneProcessIdNeverTakeEachOthersFiles) {
  REQUIRE_ROOT("PID namespaces");
  if (under_emulator()) GTEST_SKIP() << "the emulator is not a program of its own namespace";
  scratch_dir dir;
  link_full_archive(dir);
  process_limits own_namespace;
  own_namespace.pid_namespace = true;
  const std::vector<std::string> args = {"T7", "10", "F30"};
  const running_process a = start_loopcut(dir.path, args, own_namespace);
  ASSERT_TRUE(wait_for_partial_files(dir.path, 1));
  kill(a.pid, SIGSTOP);
  const running_process b = start_loopcut(dir.path, args, own_namespace);
  EXPECT_TRUE(wait_for_partial_files(dir.path, 2)) << "the second run did not write a file of its own";
  kill(b.pid, SIGSTOP);
  kill(a.pid, SIGCONT);
  const process_result first = wait_for(a);
  EXPECT_EQ(first.exit_status, 0) << first.out;
  EXPECT_EQ(compare_output(dir / track_name(7), dir / "music.dat", 7, 10, -30, 0), "");
  // The second run, ended halfway, leaves the first one's file as it is.
  kill(b.pid, SIGTERM);
  kill(b.pid, SIGCONT);
  const process_result second = wait_for(b);
  // The first process of a namespace is not ended by a signal at its
  // default: it exits as a shell reports a signal.
  EXPECT_EQ(second.exit_status, 128 + SIGTERM) << second.signal;
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", track_name(7)}));
  EXPECT_EQ(compare_output(dir / track_name(7), dir / "music.dat", 7, 10, -30, 0), "");
}

// A FIFO would block the opening until a writer comes; a device never ends.
// Both are refused at once, as is a folder.
// The output folder moved while the run writes into it: the files go where
// the folder went, and an interrupted run removes its temporary file there,
// since every file is made, renamed and removed in the folder the run opened.
TEST(RunHazards, AFolderMovedDuringTheRunKeepsItsFilesAndLosesItsTemporaries) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "to the end");
    scratch_dir dir;
    link_full_archive(dir);
    fs::create_directory(dir / "out");
    const running_process process = start_loopcut(dir.path, {"T6-7", "10", "F30", "-o", "out"});
    ASSERT_TRUE(wait_for_partial_files(dir / "out", 1));
    fs::rename(dir / "out", dir / "moved");
    if (interrupted) {
      ASSERT_TRUE(wait_for_partial_files(dir / "moved", 1));
      kill(process.pid, SIGTERM);
    }
    const process_result result = wait_for(process);
    EXPECT_EQ(result.signal, interrupted ? SIGTERM : 0);
    EXPECT_EQ(result.exit_status, interrupted ? -1 : 0) << result.out;
    EXPECT_EQ(partial_files(dir / "moved"), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(dir / "out"));
    if (!interrupted) {
      EXPECT_EQ(list_dir(dir / "moved"), (std::vector<std::string>{track_name(6), track_name(7)}));
      EXPECT_EQ(compare_output(dir / "moved" / track_name(7), full_archive(), 7, 10, -30, 0), "");
    }
  }
}

TEST(RunHazards, AnArchiveThatIsNoRegularFileIsRefusedAtOnce) {
  scratch_dir dir;
  ASSERT_EQ(mkfifo((dir / "music.dat").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.dat");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"T1"}, "cannot read music.dat: not a regular file\n"},
      {{"T1", "-a", "/dev/zero"}, "cannot read /dev/zero: not a regular file\n"},
      {{"T1", "-a", "folder.dat"}, "cannot read folder.dat: Is a directory\n"},
  };
  for (const auto& [args, message] : cases) {
    const process_result result = wait_for(start_loopcut(dir.path, args), 10);
    EXPECT_EQ(result.out, summary_line(1, 1, 2, 0, 0) + message);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"folder.dat", "music.dat"}));
}

// Run with -a on a track's own name, the track's file would replace the
// archive.
TEST(RunHazards, AnOutputThatIsTheArchiveIsRefusedBeforeAnythingIsWritten) {
  constexpr long long TRACK_2_END = 39925524;
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_2_END);
  fs::rename(dir / "music.dat", dir / track_name(1));
  const std::vector<unsigned char> archive = read_file(dir / track_name(1));
  const process_result result = run_loopcut(dir.path, {"-a", track_name(1), "T1-2", "1"});
  EXPECT_EQ(result.out, summary_line(1, 2, 1, 0, 0) + "cannot create " + track_name(1) + ": it is the archive\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{track_name(1)});
  EXPECT_EQ(read_file(dir / track_name(1)), archive);

  // A link of the track's name is another file: it is replaced, the archive stays.
  fs::rename(dir / track_name(1), dir / "music.dat");
  fs::create_symlink("music.dat", dir / track_name(1));
  EXPECT_EQ(run_loopcut(dir.path, {"-a", track_name(1), "T1", "1"}).exit_status, 0);
  EXPECT_FALSE(fs::is_symlink(dir / track_name(1)));
  EXPECT_EQ(read_file(dir / "music.dat"), archive);
  fs::remove(dir / track_name(1));

  // A stream into the archive, over it (`1<>music.dat`) or after it
  // (`>>music.dat`), would overwrite or grow what the run reads.
  struct stream_case {
    std::vector<std::string> args;
    bool append;
    std::string summary;
  };
  const stream_case streams[] = {
      {{"T1", "1", "--stdout"}, false, summary_line(1, 1, 1, 0, 0)},
      {{"T2", "-o", "-"}, true, summary_line(2, 2, 2, 0, 0)},
      {{"T2", "--stdout", "--endless"}, false, summary_line(2, 2, 2, 0, 0)},
#if LOOPCUT_HAS_FLAC
      {{"T2", "1", "--stdout", "--format=flac"}, true, summary_line(2, 2, 1, 0, 0)},
#endif
  };
  for (const stream_case& c : streams) {
    process_limits into_archive;
    into_archive.stdout_path = (dir / "music.dat").string();
    into_archive.stdout_append = c.append;
    const process_result streamed = run_loopcut(dir.path, c.args, into_archive);
    SCOPED_TRACE(quoted(c.args) + (c.append ? ">>" : "1<>"));
    EXPECT_EQ(streamed.err, c.summary + "cannot write standard output: it is the archive\n");
    EXPECT_EQ(streamed.exit_status, 1);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
    EXPECT_TRUE(read_file(dir / "music.dat") == archive);
  }
}

// A backslash is a separator only on Windows: here it belongs to the name.
TEST(RunHazards, ATrailingBackslashIsPartOfTheFoldersName) {
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result = run_loopcut(dir.path, {"-o", "out\\", "T2", "1"});
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + "Create out\\/" + track_name(2) + " ...\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", "out\\"}));
  EXPECT_EQ(list_dir(dir / "out\\"), std::vector<std::string>{track_name(2)});
}

// A path of 4,087 to 4,095 bytes is one the system takes, and the file is
// written there, though a temporary name beside it would be too long.
TEST(RunHazards, AFileAtTheLongestPathIsWritten) {
  scratch_dir dir;
  link_full_archive(dir);
  const std::string name = track_name(16);  // 決戦.wav, the shortest name
  std::string folder = dir.path.string();
  while (folder.size() + 1 + name.size() < 4095) {
    folder += "/" + std::string(std::min<size_t>(200, 4095 - folder.size() - 2 - name.size()), 'd');
  }
  ASSERT_EQ(folder.size() + 1 + name.size(), 4095u);
  const process_result result = run_loopcut(dir.path, {"-o", folder, "T16", "1"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(compare_output(fs::path(folder) / fs::u8path(name), dir / "music.dat", 16, 1, 0, 0), "");
  EXPECT_EQ(list_dir(folder), std::vector<std::string>{name});
}

// Permission bits carry over to a replacing file as cp and install carry
// them: without set-user-ID, set-group-ID and sticky.
TEST(RunHazards, AReplacedFilesSetIdBitsAreNotCarriedOver) {
  struct mode_case {
    mode_t before;
    mode_t after;
  };
  const mode_case cases[] = {{04755, 0755}, {02750, 0750}, {01644, 0644}, {06711, 0711}};
  for (const mode_case& c : cases) {
    scratch_dir dir;
    link_full_archive(dir);
    write_file(dir / track_name(2), {'o', 'l', 'd'});
    ASSERT_EQ(chmod((dir / track_name(2)).c_str(), c.before), 0);
    ASSERT_EQ(run_loopcut(dir.path, {"T2", "1"}).exit_status, 0);
    struct stat status;
    ASSERT_EQ(stat((dir / track_name(2)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.after) << std::oct << c.before;
  }
}

// Encoding runs at once stop at the first file that cannot be made: the
// later ones would fail alike.
TEST(RunHazards, AFolderThatCannotBeWrittenStopsAtTheFirstFile) {
  REQUIRE_ROOT("a child run as a user of its own, whom the folder's bits refuse");
  scratch_dir dir;
  link_full_archive(dir);
  fs::create_directory(dir / "locked");
  fs::permissions(dir.path, fs::perms::all);
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  process_limits own_user;
  own_user.own_user = true;
  const std::string title = track_name(1).substr(0, track_name(1).size() - 4);
  const std::pair<const char*, std::string> formats[] = {
      {"--format=wav", title + ".wav"},
#if LOOPCUT_HAS_FLAC
      {"--format=flac", title + ".flac"},
#endif
  };
  for (const auto& [format, file] : formats) {
    const process_result result = run_loopcut(dir.path, {"1", "-o", "locked", format}, own_user);
    EXPECT_EQ(result.out, summary_line(1, 31, 1, 0, 0) + "Create locked/" + file + " ...\ncannot create locked/" +
                              file + ": Permission denied\n")
        << format;
    EXPECT_EQ(result.exit_status, 1);
  }
  EXPECT_TRUE(list_dir(dir / "locked").empty());
}

}  // namespace
