// An archive given as a plain argument, as Windows passes a file dropped on
// the program, through the real binary: it is the archive whatever its
// name, its files go into a folder "loopcut files" beside it (an earlier
// run's "loopcut" where that is a folder) unless -o or --stdout says
// otherwise, and a folder is never taken for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "refusal_cases.h"

namespace {

namespace fs = std::filesystem;

// Links `name` in `dir` (in a subfolder if it holds a '/') to the full archive.
void link_archive_as(const scratch_dir& dir, const std::string& name) {
  const fs::path link = dir / name;
  fs::create_directories(link.parent_path());
  fs::create_symlink(full_archive(), link);
}

TEST(DroppedArchive, IsTheArchiveAndItsFilesGoIntoAFolderBesideIt) {
  struct drop_case {
    std::string archive;  // where the archive lies, below the folder the run starts in
    bool absolute;        // passed by its absolute path, else as it lies
    std::string folder;   // where the files go, below the starting folder
  };
  const drop_case cases[] = {
      {"game/music.dat", true, "game/loopcut files"},
      {"game/music.dat", false, "game/loopcut files"},
      {"music.dat", false, "loopcut files"},
      // Names that would otherwise read as a fade, a track, a curve or a
      // repeat count; the Windows-looking ones are plain names here.
      {"F10", false, "loopcut files"},
      {"T3", false, "loopcut files"},
      {"P2.dat", false, "loopcut files"},
      {"5", false, "loopcut files"},
      {"F:\\Game\\music.dat", false, "loopcut files"},
      {"T:\\music.dat", true, "loopcut files"},
  };
  for (const drop_case& c : cases) {
    scratch_dir dir;
    link_archive_as(dir, c.archive);
    const std::string arg = c.absolute ? (dir / c.archive).string() : c.archive;
    const std::string folder = c.absolute ? (dir / c.folder).string() : c.folder;
    const process_result result = run_loopcut(dir.path, {"T2", arg, "1"});
    SCOPED_TRACE(arg);
    EXPECT_EQ(result.out, "Writing into " + folder + "\n" + summary_line(2, 2, 1, 0, 0) + "Create " + folder + "/" +
                              track_name(2) + " ...\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(list_dir(dir / c.folder), std::vector<std::string>{track_name(2)});
    EXPECT_EQ(compare_output(dir / (c.folder + "/" + track_name(2)), full_archive(), 2, 1, 0, 0), "");
  }
}

TEST(DroppedArchive, OutputFolderArchiveOptionAndListingAsBefore) {
  scratch_dir listing;
  const process_result plain_list = run_loopcut(listing.path, {"--list", "T2"});
  ASSERT_EQ(plain_list.exit_status, 0);

  struct option_case {
    std::vector<std::string> args;  // "game.dat" is the archive, in the starting folder
    std::string out;
    int exit_status;
    std::vector<std::string> files;  // what the starting folder then holds
  };
  const option_case cases[] = {
      {{"game.dat", "-o", "out", "T2", "1"}, summary_line(2, 2, 1, 0, 0) + "Create out/" + track_name(2) + " ...\n", 0,
       {"game.dat", "out"}},
      {{"--output-dir=out", "game.dat", "T2", "1"},
       summary_line(2, 2, 1, 0, 0) + "Create out/" + track_name(2) + " ...\n", 0, {"game.dat", "out"}},
      // Beside -a, the later one counts.
      {{"-a", "elsewhere.dat", "game.dat", "T2", "1"},
       "Writing into loopcut files\n" + summary_line(2, 2, 1, 0, 0) + "Create loopcut files/" + track_name(2) + " ...\n",
       0, {"game.dat", "loopcut files"}},
      {{"game.dat", "-a", "elsewhere.dat", "T2", "1"}, summary_line(2, 2, 1, 0, 0) + "elsewhere.dat not found.\n", 1,
       {"game.dat"}},
      // The listing writes nothing, so it names no folder.
      {{"game.dat", "--list", "T2"}, plain_list.out, 0, {"game.dat"}},
      // The refusals come first, as ever.
      {{"game.dat", "T2", "11"}, "repeat must be 1-10\n", 2, {"game.dat"}},
  };
  for (const option_case& c : cases) {
    scratch_dir dir;
    link_archive_as(dir, "game.dat");
    const process_result result = run_loopcut(dir.path, c.args);
    SCOPED_TRACE(quoted(c.args));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(list_dir(dir.path), c.files);
  }
  // Nor does a run whose file goes to standard output: nothing goes there.
  scratch_dir streamed;
  link_archive_as(streamed, "game.dat");
  const process_result result = run_loopcut(streamed.path, {"game.dat", "T2", "1", "--stdout"});
  EXPECT_EQ(result.err, summary_line(2, 2, 1, 0, 0) + "Writing " + track_name(2) + " to standard output\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(list_dir(streamed.path), std::vector<std::string>{"game.dat"});
}

TEST(DroppedArchive, AFolderOrAMissingFileIsNoArchive) {
  struct refusal {
    std::string arg;
    std::string out;
    int exit_status;
  };
  const refusal cases[] = {
      {"gamedir", "repeat must be 1-10\n", 2},
      {"nothere.dat", "repeat must be 1-10\n", 2},
      // Without a file of its name, an argument reads as before: a fade of
      // no digits, 0, and a repeat count.
      {"F:\\nothere.dat", summary_line(2, 2, 2, 0, 0) + "music.dat not found.\n", 1},
      {"5", summary_line(2, 2, 5, 0, 0) + "music.dat not found.\n", 1},
  };
  for (const refusal& c : cases) {
    scratch_dir dir;
    fs::create_directory(dir / "gamedir");
    fs::create_directory(dir / "5");
    const process_result result = run_loopcut(dir.path, {"T2", c.arg});
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"5", "gamedir"}));
  }
}

// A path is the archive even where nothing is there: it is not read as an
// option (no letter option holds a separator), and the music.dat of the
// starting folder does not stand in for it.
TEST(DroppedArchive, APathThatNamesNothingIsAMissingArchive) {
  for (const std::string& arg : {std::string("/mnt/nonexistent/music.dat"), std::string("sub/music.dat"),
                                 std::string("./F5"), std::string("gamedir/")}) {
    for (const bool listing : {false, true}) {
      scratch_dir dir;
      link_archive_as(dir, "music.dat");
      fs::create_directory(dir / "sub");
      std::vector<std::string> args = {"T2", arg};
      if (listing) args.push_back("--list");
      const process_result result = run_loopcut(dir.path, args);
      SCOPED_TRACE(quoted(args));
      EXPECT_EQ(result.out, "cannot read " + arg + ": No such file or directory\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", "sub"}));
      EXPECT_TRUE(list_dir(dir / "sub").empty());
    }
  }
}

// A Linux build kept beside the archive has the name "loopcut", which the
// folder does not: the files go beside it. A folder of that name from an
// earlier run is still used, where "loopcut files" is not there; a file in
// the folder's place fails the run.
TEST(DroppedArchive, TheFolderBesideTheProgramAndAnEarlierRunsFolder) {
  struct beside_case {
    std::vector<std::string> beside;  // "NAME/" a folder, else a file of one byte
    std::string folder;
    bool written;
  };
  const beside_case cases[] = {
      {{"loopcut"}, "loopcut files", true},
      {{"loopcut/"}, "loopcut", true},
      {{"loopcut/", "loopcut files/"}, "loopcut files", true},
      {{"loopcut files"}, "loopcut files", false},
  };
  for (const beside_case& c : cases) {
    scratch_dir dir;
    link_archive_as(dir, "music.dat");
    std::vector<std::string> names = {"music.dat"};
    for (const std::string& name : c.beside) {
      if (name.back() == '/') {
        fs::create_directory(dir / name.substr(0, name.size() - 1));
        names.push_back(name.substr(0, name.size() - 1));
      } else {
        write_file(dir / name, {'x'});
        names.push_back(name);
      }
    }
    if (c.written && std::find(names.begin(), names.end(), c.folder) == names.end()) names.push_back(c.folder);
    std::sort(names.begin(), names.end());
    const process_result result = run_loopcut(dir.path, {"music.dat", "T2", "1"});
    SCOPED_TRACE(quoted(c.beside));
    const std::string start = "Writing into " + c.folder + "\n" + summary_line(2, 2, 1, 0, 0);
    if (c.written) {
      EXPECT_EQ(result.out, start + "Create " + c.folder + "/" + track_name(2) + " ...\n");
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(list_dir(dir / c.folder), std::vector<std::string>{track_name(2)});
    } else {
      EXPECT_TRUE(result.out.starts_with(start + "cannot create " + c.folder)) << result.out;
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(read_file(dir / c.folder), std::vector<unsigned char>{'x'});
    }
    EXPECT_EQ(list_dir(dir.path), names);
  }
}

}  // namespace
