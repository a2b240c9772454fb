// Faults while a run writes its files, through the real binary: each leaves
// one message, exit status 1, no temporary file, and every other file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "expected_wav.h"
#include "child_process.h"
#include "partial_files.h"
#include "refusal_cases.h"
#include "required_programs.h"
#include "test_pictures.h"

namespace {

namespace fs = std::filesystem;

std::string compare_track(const scratch_dir& dir, int n, int repeat) {
  return compare_output(dir / track_name(n), dir / "music.dat", n, repeat, 0, 0);
}

TEST(RunFailures, ArchiveShorterThanTheSelectedTracksNeed) {
  constexpr long long TRACK_1_END = 23472352;
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_1_END);

  process_result result = run_loopcut(dir.path, {});
  EXPECT_EQ(result.out, summary_line(1, 31, 2, 0, 0) + "music.dat is too short: 23472352 bytes, 567232908 needed\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});

  result = run_loopcut(dir.path, {"T2"});
  EXPECT_EQ(result.out, summary_line(2, 2, 2, 0, 0) + "music.dat is too short: 23472352 bytes, 39925524 needed\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});

  // The one track that the archive holds still renders, whole.
  result = run_loopcut(dir.path, {"T1", "3"});
  EXPECT_EQ(result.out, summary_line(1, 1, 3, 0, 0) + create_line(1));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_track(dir, 1, 3), "");
}

TEST(RunFailures, ArchiveThatCannotBeRead) {
  REQUIRE_ROOT("a child run as a user of its own, whom the archive's bits refuse");
  scratch_dir dir;
  write_archive_prefix(dir, 4000);
  fs::permissions(dir / "music.dat", fs::perms::none);
  // Writable by anyone: nothing appears because the run stops, not for want of rights.
  fs::permissions(dir.path, fs::perms::all);
  process_limits own_user;
  own_user.own_user = true;
  const process_result result = run_loopcut(dir.path, {"T1"}, own_user);
  EXPECT_EQ(result.out, summary_line(1, 1, 2, 0, 0) + "cannot read music.dat: Permission denied\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

TEST(RunFailures, ArchiveThatIsADirectory) {
  scratch_dir dir;
  fs::create_directory(dir / "music.dat");
  const process_result result = run_loopcut(dir.path, {"T1"});
  EXPECT_EQ(result.out, summary_line(1, 1, 2, 0, 0) + "cannot read music.dat: Is a directory\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

TEST(RunFailures, FullDiskKeepsEarlierTracksAndTheOlderFile) {
  scratch_dir dir;
  link_full_archive(dir);
  // An older complete file of track 7, from a run with two passes.
  ASSERT_EQ(run_loopcut(dir.path, {"T7"}).exit_status, 0);
  const std::vector<unsigned char> older = read_file(dir / track_name(7));
  // Tracks 1 to 6 with one pass fit below 30 MB; track 7's 33.9 MB do not.
  process_limits size_limit;
  size_limit.file_size = 30000000;
  const process_result result = run_loopcut(dir.path, {"1"}, size_limit);
  std::string expected = summary_line(1, 31, 1, 0, 0);
  for (int n = 1; n <= 7; ++n) expected += create_line(n);
  expected += "cannot write " + track_name(7) + ": File too large\n";
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(partial_files(dir.path), std::vector<fs::path>{});
  EXPECT_EQ(read_file(dir / track_name(7)), older);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(compare_track(dir, n, 1), "") << "track " << n;
  EXPECT_FALSE(fs::exists(dir / track_name(8)));
}

// With the loudness, no file goes in place before every track is measured:
// a first track that fails leaves nothing to finish, so the measuring stops
// and the failure is told at once, as without the loudness, instead of after
// every track's ten passes are measured (some 20 s of processor time).
TEST(RunFailures, AFirstTrackThatFailsStopsTheMeasuring) {
  scratch_dir dir;
  link_full_archive(dir);
  process_limits size_limit;
  size_limit.file_size = 20000 * 1024;
  struct stop_case {
    std::vector<std::string> args;
    std::string file;  // the first track's
  };
  const stop_case cases[] = {
      // The run's own thread copies the files, every other thread measures.
      {{"10"}, track_name(1)},
#if LOOPCUT_HAS_FLAC
      // Four encoders, and a thread that measures beside them.
      {{"10", "--format=flac", "--flac-level=0", "--jobs=4"}, title_of(1) + ".flac"},
#endif
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(quoted(c.args));
    const process_result plain = run_loopcut(dir.path, c.args, size_limit);
    std::vector<std::string> args = c.args;
    args.push_back("--replaygain");
    const process_result measured = run_loopcut(dir.path, args, size_limit);
    for (const process_result& result : {plain, measured}) {
      EXPECT_TRUE(result.out.ends_with("cannot write " + c.file + ": File too large\n")) << result.out;
      EXPECT_EQ(result.out.find("cannot"), result.out.rfind("cannot")) << result.out;
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
    }
    EXPECT_LT(measured.cpu_seconds, 4 * plain.cpu_seconds + 1) << plain.cpu_seconds;
  }
}

// The archive shrinks under a run: its next read finds the end of the file,
// told once, and no file is left. Track 7 whole (WAV), and tracks 7 and 8 in
// FLAC's pieces, whose later pieces and MD5 may be on their way when the
// first read fails: track 8's file may have begun, and goes too.
TEST(RunFailures, ArchiveThatShrinksDuringTheRun) {
  struct shrink_case {
    std::vector<std::string> args;
    std::string summary;
    std::vector<std::string> created;  // the "Create" lines, the last ones perhaps not printed
    size_t at_least;                   // of them
  };
  const shrink_case cases[] = {
      {{"T7", "10", "F30"}, summary_line(7, 7, 10, -30, 0), {create_line(7)}, 1},
#if LOOPCUT_HAS_FLAC
      {{"T7-8", "10", "F30", "--format=flac", "--flac-level=8"},
       summary_line(7, 8, 10, -30, 0),
       {"Create " + title_of(7) + ".flac ...\n", "Create " + title_of(8) + ".flac ...\n"},
       1},
#endif
  };
  for (const shrink_case& c : cases) {
    SCOPED_TRACE(quoted(c.args));
    scratch_dir dir;
    write_archive_prefix(dir, 567232908);
    const running_process process = start_loopcut(dir.path, c.args);
    EXPECT_TRUE(wait_for_partial_files(dir.path));
    // Tracks 7 and 8 lie beyond 100 MB.
    fs::resize_file(dir / "music.dat", 100000000);
    const process_result result = wait_for(process);
    const std::string failure = "cannot read music.dat: unexpected end of file\n";
    std::string lines = c.summary;
    bool matched = false;
    for (size_t n = 0; n < c.created.size(); ++n) {
      lines += c.created[n];
      matched = matched || (n + 1 >= c.at_least && result.out == lines + failure);
    }
    EXPECT_TRUE(matched) << result.out;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
  }
}

TEST(RunFailures, OutputNameTakenByADirectory) {
  scratch_dir dir;
  link_full_archive(dir);
  fs::create_directory(dir / track_name(2));
  write_file(dir / track_name(2) / "inside", {'k'});
  const process_result result = run_loopcut(dir.path, {"T2", "1"});
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + create_line(2) + "cannot create " + track_name(2) +
                            ": Is a directory\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(partial_files(dir.path), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_directory(dir / track_name(2)));
  EXPECT_EQ(read_file(dir / track_name(2) / "inside"), std::vector<unsigned char>{'k'});
}

TEST(RunFailures, OutputNameThatIsALinkIsReplacedNotFollowed) {
  scratch_dir dir;
  scratch_dir outside;
  link_full_archive(dir);
  const std::vector<unsigned char> precious = {'k', 'e', 'e', 'p'};
  write_file(outside / "precious.wav", precious);
  fs::create_symlink(outside / "precious.wav", dir / track_name(2));
  const process_result result = run_loopcut(dir.path, {"T2", "1"});
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + create_line(2));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(outside / "precious.wav"), precious);
  EXPECT_FALSE(fs::is_symlink(dir / track_name(2)));
  EXPECT_EQ(fs::file_size(dir / track_name(2)), static_cast<uintmax_t>(44 + 14898816));
}

TEST(RunFailures, TemporaryFileThatCannotBeCreated) {
  scratch_dir dir;
  link_full_archive(dir);
  // Standard input, output, error, the archive and the output folder use up
  // all five descriptors.
  process_limits five_files;
  five_files.open_files = 5;
  const process_result result = run_loopcut(dir.path, {"T2"}, five_files);
  EXPECT_EQ(result.out, summary_line(2, 2, 2, 0, 0) + create_line(2) + "cannot create " + track_name(2) +
                            ": Too many open files\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

// Every temporary file goes, however many are on their way: a large track's
// one, or every file of a split run with the loudness (61, two for each
// track with an intro, which wait for the album's value), made one after
// another on the run's own thread and then measured there.
TEST(RunFailures, SignalDuringTheRunLeavesNoDebris) {
  struct signal_case {
    std::vector<std::string> args;
    size_t files;         // the temporary files that are there when the signal comes
    uintmax_t bytes;      // each at least this large
    std::string summary;  // before one "Create" line for each
  };
  const signal_case cases[] = {
      {{"T7", "10", "F30"}, 1, 1 << 20, summary_line(7, 7, 10, -30, 0)},
#if LOOPCUT_HAS_FLAC
      // In pieces on every worker, with more in flight and waiting to be joined.
      {{"T7", "10", "F30", "--format=flac", "--flac-level=8"}, 1, 1 << 20, summary_line(7, 7, 10, -30, 0)},
#endif
      {{"1", "--split", "--replaygain", "--playlist", "--jobs=1"}, 61, 0, summary_line(1, 31, 1, 0, 0)},
  };
  for (const signal_case& c : cases) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(quoted(c.args) + "signal " + std::to_string(signal_number));
      scratch_dir dir;
      link_full_archive(dir);
      const running_process process = start_loopcut(dir.path, c.args);
      EXPECT_TRUE(wait_for_partial_files(dir.path, c.files, c.bytes));
      kill(process.pid, signal_number);
      const process_result result = wait_for(process);
      EXPECT_EQ(result.signal, signal_number);
      // The summary, then a "Create" line for each file and nothing else.
      EXPECT_TRUE(result.out.starts_with(c.summary)) << result.out;
      std::istringstream rest(result.out.substr(std::min(c.summary.size(), result.out.size())));
      size_t created = 0;
      for (std::string line; std::getline(rest, line); ++created) EXPECT_TRUE(line.starts_with("Create ")) << line;
      EXPECT_EQ(created, c.files) << result.out;
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
    }
  }
}

// Under nohup, SIGHUP is ignored when the run starts: it stays ignored, and
// the run goes on to the end.
TEST(RunFailures, ASignalIgnoredWhenTheRunStartsStaysIgnored) {
  scratch_dir dir;
  link_full_archive(dir);
  process_limits under_nohup;
  under_nohup.ignored_signals = {SIGHUP};
  const running_process process = start_loopcut(dir.path, {"T7", "10", "F30"}, under_nohup);
  EXPECT_TRUE(wait_for_partial_files(dir.path));
  kill(process.pid, SIGHUP);
  const process_result result = wait_for(process);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_output(dir / track_name(7), dir / "music.dat", 7, 10, -30, 0), "");
}

// The console only reports on the job: when it goes away, every file is still
// written and the exit status is the files'.
TEST(RunFailures, ConsoleThatGoesAway) {
  {
    scratch_dir dir;
    link_full_archive(dir);
    const process_result result = run_loopcut_reading_one_line(dir.path, {"1"});
    EXPECT_EQ(result.out, summary_line(1, 31, 1, 0, 0));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(list_dir(dir.path).size(), 32u);
    for (int n = 1; n <= 31; ++n) EXPECT_EQ(compare_track(dir, n, 1), "") << "track " << n;
  }
  {
    scratch_dir dir;
    link_full_archive(dir);
    process_limits to_full_device;
    to_full_device.stdout_path = "/dev/full";
    const process_result result = run_loopcut(dir.path, {"T2", "1"}, to_full_device);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(compare_track(dir, 2, 1), "");
  }
}

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(RunFailures, ReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
  scratch_dir dir;
  link_full_archive(dir);
  write_file(dir / track_name(2), {'o', 'l', 'd'});
  fs::permissions(dir / track_name(2), fs::perms::owner_read | fs::perms::owner_write);
  const mode_t mask = umask(0);
  umask(mask);
  const process_result result = run_loopcut(dir.path, {"T2", "1"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_track(dir, 2, 1), "");
  EXPECT_EQ(mode_of(dir / track_name(2)), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run_loopcut(dir.path, {"T3", "1"}).exit_status, 0);
  EXPECT_EQ(mode_of(dir / track_name(3)), static_cast<fs::perms>(0666 & ~mask));
}

// A name that looks like a temporary file of this run is somebody else's:
// an earlier run's with the same process id, a directory. Neither is touched.
TEST(RunFailures, TemporaryLookingFilesThatAreNotTheRunsAreLeftAlone) {
  scratch_dir dir;
  link_full_archive(dir);
  process_limits paused;
  paused.paused = true;
  const running_process process = start_loopcut(dir.path, {"T2", "1"}, paused);
  const std::string stem = track_name(2) + "." + std::to_string(process.pid);
  write_file(dir / (stem + ".part"), {'o', 'l', 'd'});
  fs::create_directory(dir / (stem + "-1.part"));
  write_file(dir / (stem + "-1.part") / "inside", {'k'});
  resume(process);
  const process_result result = wait_for(process);
  EXPECT_EQ(result.out, summary_line(2, 2, 1, 0, 0) + create_line(2));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_track(dir, 2, 1), "");
  EXPECT_EQ(read_file(dir / (stem + ".part")), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(read_file(dir / (stem + "-1.part") / "inside"), std::vector<unsigned char>{'k'});
  EXPECT_EQ(list_dir(dir.path).size(), 4u);  // the archive, the track, and the two left alone
}

#if LOOPCUT_HAS_FLAC
// The archive is opened once: replacing it while the run goes on changes none
// of the files, not even those whose encoding starts afterwards.
TEST(RunFailures, AnArchiveReplacedDuringTheRunIsNotMixedIn) {
  constexpr long long TRACK_5_END = 97531276;
  const std::vector<std::string> args = {"T1-5", "1", "--format=flac", "--jobs=2"};
  scratch_dir plain;
  write_archive_prefix(plain, TRACK_5_END);
  ASSERT_EQ(run_loopcut(plain.path, args).exit_status, 0);
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_5_END);
  write_file(dir / "other.dat", std::vector<unsigned char>(static_cast<size_t>(TRACK_5_END), 0x55));
  const running_process process = start_loopcut(dir.path, args);
  // Stopped while the first two tracks are encoded: the later ones start
  // only after the archive has been replaced.
  EXPECT_TRUE(wait_for_partial_files(dir.path));
  kill(process.pid, SIGSTOP);
  fs::rename(dir / "other.dat", dir / "music.dat");
  kill(process.pid, SIGCONT);
  const process_result result = wait_for(process);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  for (const std::string& name : list_dir(plain.path)) {
    if (name != "music.dat") {
      EXPECT_EQ(read_file(dir / name), read_file(plain / name)) << name;
    }
  }
}

// A measurement that fails after a track has failed does not hide that
// track's failure: the first one is told. Tracks 9 and 10, one after the
// other on the run's own thread, then measured, track 10 first: its file
// meets the size limit, then the archive shrinks under the measuring. Track
// 9's file goes too, with no album value to tag it.
TEST(RunFailures, TheFirstFailureIsToldWhenAMeasurementFailsAfterIt) {
  SKIP_ENCODING_UNDER_EMULATOR();
  constexpr long long TRACK_10_END = 215737456;
  constexpr long long LIMIT = 80000000;  // over track 9's file, under track 10's
  scratch_dir dir;
  write_archive_prefix(dir, TRACK_10_END);
  process_limits size_limit;
  size_limit.file_size = LIMIT;
  const std::vector<std::string> args = {"T9-10", "10", "--format=flac", "--flac-level=0", "--jobs=1", "--replaygain"};
  const running_process process = start_loopcut(dir.path, args, size_limit);
  EXPECT_TRUE(wait_for_partial_files(dir.path, 1, LIMIT));
  fs::resize_file(dir / "music.dat", 100000000);
  const process_result result = wait_for(process);
  EXPECT_EQ(result.out, summary_line(9, 10, 10, 0, 0) + "Create " + title_of(9) + ".flac ...\nCreate " + title_of(10) +
                            ".flac ...\ncannot write " + title_of(10) + ".flac: File too large\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

// A run that cannot have a thread does its work on its own one: the same files.
TEST(RunFailures, NoThreadsMeansTheRunsOwnThreadEncodes) {
  if (under_emulator()) GTEST_SKIP() << "the limit would bind the emulator's own threads";
  // The limit counts every process of the child's user: one of its own has
  // no other, and only root can give it one.
  REQUIRE_ROOT("a child run as a user of its own, whose threads the limit counts alone");
  scratch_dir many;
  link_full_archive(many);
  const std::vector<std::string> args = {"T20-24", "1", "--format=flac", "--flac-level=0", "--jobs=5"};
  ASSERT_EQ(run_loopcut(many.path, args).exit_status, 0);
  scratch_dir dir;
  link_full_archive(dir);
  fs::permissions(dir.path, fs::perms::all);
  process_limits no_threads;
  no_threads.own_user = true;
  no_threads.processes = 1;  // the process itself, and no thread more
  children_without_leak_check();
  const process_result result = run_loopcut(dir.path, args, no_threads);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  for (const std::string& name : list_dir(many.path)) EXPECT_EQ(read_file(dir / name), read_file(many / name)) << name;
}

#endif

#if !defined(__SANITIZE_ADDRESS__)
// The smallest address space, to within 1 MB, in which `args` run to the end.
long long smallest_address_space(const scratch_dir& dir, const std::vector<std::string>& args) {
  long long low = 1 << 20;
  long long high = 1LL << 30;
  while (high - low > (1 << 20)) {
    process_limits limit;
    limit.address_space = (low + high) / 2;
    (run_loopcut(dir.path, args, limit).exit_status == 0 ? high : low) = limit.address_space;
  }
  return high;
}

TEST(RunFailures, MemoryThatCannotBeHadEndsTheRunWithOneLine) {
  if (under_emulator()) GTEST_SKIP() << "the limit would bind the emulator's own memory";
  scratch_dir dir;
  link_full_archive(dir);
  // A 30-second fade keeps a table of 10.6 MB: give the run 2 MB more than
  // one without a fade needs.
  process_limits limit;
  limit.address_space = smallest_address_space(dir, {"T2", "1"}) + (2 << 20);
  const process_result result = run_loopcut(dir.path, {"T2", "1", "F30"}, limit);
  EXPECT_EQ(result.out, summary_line(2, 2, 1, -30, 0) + "out of memory\n");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", track_name(2)}));  // the run without a fade

#if LOOPCUT_HAS_FLAC
  // Many workers stay within a modest address space.
  scratch_dir flac;
  link_full_archive(flac);
  process_limits gigabyte;
  gigabyte.address_space = 1000000LL * 1024;
  const process_result encoded = run_loopcut(flac.path, {"1", "--format=flac", "--jobs=16"}, gigabyte);
  EXPECT_EQ(encoded.exit_status, 0) << encoded.out;
  EXPECT_EQ(list_dir(flac.path).size(), 32u);
#endif
}

// Every encoding format, under address-space limits from what a WAV run
// needs up: the run either writes every file, with as many encoders as its
// memory holds, or ends with one line, "out of memory" (before any file
// where not even one encoder fits), its temporary files removed; never a
// crash, never a second line. With a 16 MB cover too, which the run holds
// once for every encoder: too little memory for the cover itself, and
// enough for it and the encoders.
TEST(RunFailures, EveryFormatEndsWithOneLineWhereMemoryRunsOut) {
  if (under_emulator()) GTEST_SKIP() << "the limit would bind the emulator's own memory";
  SKIP_ENCODING_UNDER_EMULATOR();
  scratch_dir dir;
  link_full_archive(dir);
  write_file(dir / "cover.png", test_png(8, 8, 8, 2, 0, 16000000));
  const long long wav = smallest_address_space(dir, {"T31", "1", "-o", "wav"});
  struct memory_case {
    std::vector<std::string> extra;
    std::vector<long long> limits;  // beyond what the WAV run needs
  };
  constexpr long long MB = 1 << 20;
  const memory_case cases[] = {
      {{}, {0, 2 * MB, 6 * MB, 14 * MB, 30 * MB}},
      {{"--cover=cover.png"}, {8 * MB, 18 * MB, 24 * MB, 40 * MB, 100 * MB}},
      // A meter per track beside the encoders, and the threads that measure.
      {{"--replaygain"}, {0, 2 * MB, 6 * MB, 10 * MB, 14 * MB, 20 * MB, 30 * MB}},
  };
  for (const char* format : {"flac", "ogg", "opus", "mp3"}) {
    if (!is_built(format)) continue;
    for (const memory_case& c : cases) {
      int written = 0;
      int out_of_memory = 0;
      for (const long long extra : c.limits) {
        const scratch_dir out;
        std::vector<std::string> args = {"1", "T28-31", std::string("--format=") + format, "-o", out.path.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        process_limits limit;
        limit.address_space = wav + extra;
        const process_result result = run_loopcut(dir.path, args, limit);
        SCOPED_TRACE(quoted(args) + "at " + std::to_string(limit.address_space) + " bytes");
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, "");
        for (const std::string& name : list_dir(out.path)) EXPECT_FALSE(name.ends_with(".part")) << name;
        if (result.exit_status == 0) {
          ++written;
          EXPECT_EQ(list_dir(out.path).size(), 4u);
        } else {
          ++out_of_memory;
          EXPECT_EQ(result.exit_status, 1);
          EXPECT_TRUE(result.out.ends_with("\nout of memory\n")) << result.out;
          EXPECT_EQ(result.out.find("out of memory"), result.out.rfind("out of memory")) << result.out;
          EXPECT_EQ(result.out.find("cannot"), std::string::npos) << result.out;
        }
      }
      // The limits reach from too little to enough.
      EXPECT_GT(written, 0) << format << " " << quoted(c.extra);
      EXPECT_GT(out_of_memory, 0) << format << " " << quoted(c.extra);
    }
  }
}
#endif

// A file system of 100 MB of its own, mounted for the test (root only).
struct small_file_system {
  scratch_dir dir;
  bool mounted = false;
  small_file_system() { mounted = mount("none", dir.path.c_str(), "tmpfs", 0, "size=100m,mode=0755") == 0; }
  ~small_file_system() {
    if (mounted) umount(dir.path.c_str());
  }
};

// Skips a test whose file system could not be mounted, or fails it under CI,
// which runs as root.
#define REQUIRE_MOUNTED(file_system)                                                \
  do {                                                                              \
    if (!(file_system).mounted) {                                                   \
      if (running_under_ci()) FAIL() << "cannot mount a tmpfs, and CI runs as root"; \
      GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";                     \
    }                                                                               \
  } while (false)

TEST(RunFailures, RoomIsCheckedBeforeAnythingIsWritten) {
  small_file_system small;
  REQUIRE_MOUNTED(small);
  const scratch_dir& dir = small.dir;
  link_full_archive(dir);

  // All 31 tracks need 956.9 MB, counted in 4096-byte pages.
  process_result result = run_loopcut(dir.path, {});
  EXPECT_TRUE(result.out.starts_with(summary_line(1, 31, 2, 0, 0) +
                                     "not enough space in the current folder: 956.9 MB needed, "))
      << result.out;
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});

  // Nor is a folder made for a run that is refused.
  result = run_loopcut(dir.path, {"-o", "a/b/c"});
  EXPECT_TRUE(result.out.starts_with(summary_line(1, 31, 2, 0, 0) + "not enough space in a/b/c: 956.9 MB needed, "))
      << result.out;
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});

  // One track of 59.6 MB fits.
  result = run_loopcut(dir.path, {"T2", "4"});
  EXPECT_EQ(result.out, summary_line(2, 2, 4, 0, 0) + create_line(2));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_track(dir, 2, 4), "");

  // Its replacement would need room for both files at once.
  result = run_loopcut(dir.path, {"T2", "4"});
  EXPECT_TRUE(result.out.starts_with(summary_line(2, 2, 4, 0, 0) +
                                     "not enough space in the current folder: 59.6 MB needed, "))
      << result.out;
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(compare_track(dir, 2, 4), "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", track_name(2)}));
}

// A folder that cannot be made, or cannot take a file, has no room for
// anything: the run says which and why, not that the room is short, and
// leaves nothing behind.
TEST(RunFailures, AFolderThatCannotBeMadeOrWrittenIsSaidSo) {
  scratch_dir plain;
  link_full_archive(plain);
  // /proc has no room at all, and takes no folder.
  process_result result = run_loopcut(plain.path, {"T1", "-o", "/proc/loopcut-test/out"});
  EXPECT_EQ(result.out, summary_line(1, 1, 2, 0, 0) + "cannot create /proc/loopcut-test/out: No such file or directory\n");
  EXPECT_EQ(result.exit_status, 1);

  small_file_system small;
  REQUIRE_MOUNTED(small);
  const scratch_dir& dir = small.dir;
  link_full_archive(dir);
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);
  fs::create_directory(dir / "open" / "locked");
  fs::permissions(dir / "open" / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                                fs::perms::others_exec);
  process_limits own_user;
  own_user.own_user = true;
  struct folder_case {
    std::string where;  // the run's folder, below the file system's
    std::vector<std::string> args;
    std::string message;
  };
  // Every track: 956.9 MB on 104.9 MB.
  const folder_case cases[] = {
      {"open", {"-o", "locked"}, "cannot write into locked: Permission denied\n"},
      {"open", {"-o", "locked/a/b"}, "cannot create locked/a/b: Permission denied\n"},
      {"open/locked", {}, "cannot write into the current folder: Permission denied\n"},
      {"open", {"-o", "../music.dat/x"}, "cannot create ../music.dat/x: Not a directory\n"},
      // Where the folder takes files, the room is what is short.
      {"open", {"-o", "a/b"}, "not enough space in a/b: 956.9 MB needed, "},
      {"open", {}, "not enough space in the current folder: 956.9 MB needed, "},
  };
  for (const folder_case& c : cases) {
    std::vector<std::string> args = {"-a", (dir / "music.dat").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    result = run_loopcut(dir / c.where, args, own_user);
    EXPECT_TRUE(result.out.starts_with(summary_line(1, 31, 2, 0, 0) + c.message)) << result.out;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(list_dir(dir / "open"), std::vector<std::string>{"locked"});
  EXPECT_TRUE(list_dir(dir / "open" / "locked").empty());
}

// One file after another, each put in place before the next is begun: a run
// that replaces its files needs room for the largest one alone, and no more.
TEST(RunFailures, ReplacedFilesGiveTheirRoomBackOneAfterAnother) {
  small_file_system small;
  REQUIRE_MOUNTED(small);
  const scratch_dir& dir = small.dir;
  link_full_archive(dir);
  // 29.8 MB and 32.1 MB of 104.9 MB: 43 MB stay free, enough for either
  // file again but not for both at once.
  ASSERT_EQ(run_loopcut(dir.path, {"T2-3", "2"}).exit_status, 0);
  const process_result result = run_loopcut(dir.path, {"T2-3", "2"});
  EXPECT_EQ(result.out, summary_line(2, 3, 2, 0, 0) + create_line(2) + create_line(3));
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(compare_track(dir, 2, 2), "");
  EXPECT_EQ(compare_track(dir, 3, 2), "");
}

#if LOOPCUT_HAS_FLAC
// Where the loudness is tagged, every file waits for the album's value
// before it goes into place, and where several encoders write at once,
// every file is begun before the first goes into place: either way no old
// file's room comes back in time, and the check counts every new file at
// once, where a run of one encoder without the loudness counts the room
// that each replaced file gives back.
TEST(RunFailures, FilesThatWaitForTheLoudnessOrForEachOtherAreCountedAtOnce) {
  small_file_system small;
  REQUIRE_MOUNTED(small);
  const scratch_dir& dir = small.dir;
  link_full_archive(dir);
  // At most 30.8 MB and 33.1 MB of FLAC (the samples barely compress) of
  // 104.9 MB: once they are there, enough room for either again, not both.
  const std::vector<std::string> args = {"T2-3", "2", "--format=flac", "--jobs=1"};
  ASSERT_EQ(run_loopcut(dir.path, args).exit_status, 0);
  ASSERT_EQ(run_loopcut(dir.path, args).exit_status, 0);
  const std::vector<unsigned char> before = read_file(dir / "静かな森.flac");
  for (const std::vector<std::string>& waiting : {std::vector<std::string>{"T2-3", "2", "--format=flac", "--jobs=1",
                                                                           "--replaygain"},
                                                  std::vector<std::string>{"T2-3", "2", "--format=flac", "--jobs=2"}}) {
    SCOPED_TRACE(waiting.back());
    const process_result result = run_loopcut(dir.path, waiting);
    EXPECT_TRUE(result.out.starts_with(summary_line(2, 3, 2, 0, 0) +
                                       "not enough space in the current folder: 63.9 MB needed, "))
        << result.out;
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(partial_files(dir.path), std::vector<fs::path>{});
    EXPECT_EQ(read_file(dir / "静かな森.flac"), before);
  }
}
#endif

}  // namespace
