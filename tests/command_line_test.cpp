#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/format_table.h"
#include "reference_tracks.h"
#include "refusal_cases.h"
#include "scratch_dir.h"

using namespace loopcut;

namespace {

// Runs the parser alone, without validation, so out-of-range values can still be seen in the
// result.
command_line parse(const std::vector<std::string>& args) {
  // Held in a named vector because the count and the pointer must come from the same array, which
  // has to last through the call.
  const std::vector<const char*> argv = argv_for(args);
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, NamedOptionsBesideTheLetterOptions) {
  struct named_case {
    std::vector<std::string> args;
    run_action action;
    std::string output_dir;
    std::string archive;
    bool loop_points;
    // A plain number replaces the default of 2, sign included: "5" gives 5 and "-3" gives -3. Text
    // that is no number, such as "x" or "- 3", gives 0 instead of being refused.
    int32_t repeat;  // the letter options still read as before
  };
  // The row without arguments fixes the defaults that the other rows are measured against. In the
  // last row the refused option leaves each checked field at its default; its message is checked
  // in the next test.
  const named_case cases[] = {
      {{}, run_action::write_files, "", "music.dat", false, 2},
      {{"-o", "out", "5"}, run_action::write_files, "out", "music.dat", false, 5},
#ifdef _WIN32
      {{"--output-dir=a/b"}, run_action::write_files, "a\\b", "music.dat", false, 2},  // as Windows writes it
#else
      {{"--output-dir=a/b"}, run_action::write_files, "a/b", "music.dat", false, 2},
#endif
      {{"--output-dir", "x y"}, run_action::write_files, "x y", "music.dat", false, 2},
      {{"-a", "../game/music.dat", "-3"}, run_action::write_files, "", "../game/music.dat", false, -3},
      {{"--archive=m.dat", "- 3"}, run_action::write_files, "", "m.dat", false, 0},
      {{"--loop-points", "+4"}, run_action::write_files, "", "music.dat", true, 4},
      {{"--list", "x"}, run_action::list_tracks, "", "music.dat", false, 0},
      {{"-h"}, run_action::show_help, "", "music.dat", false, 2},
      {{"/?"}, run_action::show_help, "", "music.dat", false, 2},
      {{"-?", "T3"}, run_action::show_help, "", "music.dat", false, 2},
      {{"--version"}, run_action::show_version, "", "music.dat", false, 2},
      // Help wins over everything else the line holds.
      {{"--version", "--list", "--help", "--bogus"}, run_action::show_help, "", "music.dat", false, 2},
      {{"-o=x"}, run_action::write_files, "", "music.dat", false, 2},  // refused: short options take no '='
  };
  for (const named_case& c : cases) {
    const command_line line = parse(c.args);
    // Must come before the checks: it adds the arguments to the report of any that fails in this
    // round of the loop.
    SCOPED_TRACE(quoted(c.args));
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.output_dir, c.output_dir);
    EXPECT_EQ(line.archive, c.archive);
    EXPECT_EQ(line.output.loop_points, c.loop_points);
    EXPECT_EQ(line.options.repeat, c.repeat);
  }
}

TEST(CommandLine, RefusesUnknownOptionsAndMissingValues) {
  const std::string hint = "\nTry 'loopcut --help' for the options.\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-f5"}, "unknown option: -f5"},
      {{"--bogus"}, "unknown option: --bogus"},
      {{"-x"}, "unknown option: -x"},
      {{"-?x"}, "unknown option: -?x"},
      {{"--"}, "unknown option: --"},
      {{"-o=x"}, "unknown option: -o=x"},
      {{"--lis"}, "unknown option: --lis"},
      {{"-o"}, "option -o needs a value (DIR)"},
      {{"5", "--archive"}, "option --archive needs a value (FILE)"},
      {{"--split=yes"}, "option --split takes no value"},
      {{"--list=yes"}, "unknown listing: yes (text, json or csv)"},
      {{"--bogus", "--worse"}, "unknown option: --bogus"},  // the first one is reported
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(parse(args).refusal, message + hint) << quoted(args);
  EXPECT_EQ(parse({"-3", "x", "- 3", "+4"}).refusal, "");
}

// The listing's kinds in any case, as the formats' names.
TEST(CommandLine, ListingKindsInAnyCase) {
  const std::pair<const char*, listing_form> cases[] = {
      {"--list=JSON", listing_form::json}, {"--list=Csv", listing_form::csv}, {"--list=TEXT", listing_form::text},
      {"--list=json", listing_form::json}, {"--list", listing_form::text}};
  for (const auto& [arg, form] : cases) {
    const command_line line = parse({"--list=csv", arg});
    EXPECT_EQ(line.refusal, "") << arg;
    EXPECT_EQ(line.listing, form) << arg;
    EXPECT_EQ(line.action, run_action::list_tracks) << arg;
  }
}

// A duration to the nearest frame, 44.1 to the millisecond; a day at most.
TEST(CommandLine, DurationsToTheNearestFrameAndADayAtMost) {
  const std::pair<const char*, int64_t> cases[] = {
      {"0.005", 221},  // 220.5 frames
      {"0.001", 44},   // 44.1
      {"0.015", 662},  // 661.5
      {"0.019", 838},  // 837.9
      {"1:30.25", 3980025},
      {"1:02:03", 3723 * int64_t{44100}},
      {"24:00:00", 86400 * int64_t{44100}},
      {"86400", 86400 * int64_t{44100}},
      {"86400.000", 86400 * int64_t{44100}},
  };
  for (const auto& [text, frames] : cases) {
    const command_line line = parse({std::string("--length=") + text});
    EXPECT_EQ(line.refusal, "") << text;
    EXPECT_EQ(line.output.length_frames, frames) << text;
  }
  for (const char* text : {"24:00:00.001", "86400.001", "86401", "1440:00.001", "0", "0.000"}) {
    EXPECT_EQ(parse({std::string("--length=") + text}).refusal,
              std::string("option --length needs a duration, M:SS or seconds, more than 0: ") + text +
                  "\nTry 'loopcut --help' for the options.\n");
  }
}

// The fewest passes whose file lasts at least the length: a file of exactly
// the length takes that count, a frame more the next; the fade counts.
TEST(CommandLine, AFileOfExactlyTheLengthTakesThatCount) {
  const reference_track& t = REFERENCE_TRACKS[0];
  const int64_t intro = (t.loop_start - t.start) / 4;
  const int64_t loop = (t.loop_end - t.loop_start) / 4;
  struct passes_case {
    std::vector<std::string> args;
    int64_t length_frames;
    int32_t passes;
  };
  const passes_case cases[] = {
      {{"T1"}, intro + 3 * loop, 3},
      {{"T1"}, intro + 3 * loop + 1, 4},
      {{"T1"}, intro + 3 * loop - 1, 3},
      {{"T1"}, intro + loop, 1},
      {{"T1"}, 1, 1},
      {{"T1", "F5"}, intro + 3 * loop + 5 * 44100, 3},
      {{"T1", "F5"}, intro + 3 * loop + 5 * 44100 + 1, 4},
      {{"T1", "f5"}, intro + 3 * loop, 3},  // a fade inside the last pass keeps its length
      {{"T1"}, intro + 10 * loop, 10},
      {{"T1"}, intro + 10 * loop + 1, 10},  // none reaches it: ten
  };
  for (const passes_case& c : cases) {
    command_line line = parse(c.args);
    line.output.length_frames = c.length_frames;
    EXPECT_EQ(planned_passes(0, line.options, line.output), c.passes) << quoted(c.args) << " " << c.length_frames;
  }
}

// Later arguments win: a repeat count and --length, which both give the
// passes, and two -o. --endless, never ending, takes no length.
TEST(CommandLine, TheLaterOfARepeatCountAndALengthCountsAndOfTwoOutputs) {
  struct later_case {
    std::vector<std::string> args;
    int32_t repeat;
    int64_t length_frames;
    bool to_stdout;
    std::string output_dir;
    std::string refusal;  // validate_command_line's
  };
  const int64_t three_minutes = 180 * int64_t{44100};
  const later_case cases[] = {
      {{"--length=3:00", "5"}, 5, 0, false, "", ""},
      {{"5", "--length=3:00"}, 2, three_minutes, false, "", ""},
      {{"--length=3:00", "f5", "T2", "P1"}, 2, three_minutes, false, "", ""},  // no repeat count after it
      {{"11", "--length=3:00"}, 2, three_minutes, false, "", ""},              // replaced, as by "11 5"
      {{"--length=3:00", "11"}, 11, 0, false, "", "repeat must be 1-10\n"},
      {{"3", "--length=3:00", "4", "--length=1:00"}, 2, 60 * int64_t{44100}, false, "", ""},
      {{"--length=1:00", "4", "--length=3:00", "6"}, 6, 0, false, "", ""},
      {{"-o", "-", "-o", "out"}, 2, 0, false, "out", ""},
      {{"-o", "out", "-o", "-", "T1"}, 2, 0, true, "out", ""},
      {{"--stdout", "-o", "out", "T1"}, 2, 0, true, "out", ""},  // -o undoes no --stdout
      {{"T1", "--stdout", "--endless", "--length=3:00"}, 2, three_minutes, true, "",
       "options --endless and --length cannot both be given\n"},
  };
  for (const later_case& c : cases) {
    const command_line line = parse(c.args);
    SCOPED_TRACE(quoted(c.args));
    EXPECT_EQ(line.refusal, "");
    EXPECT_EQ(line.options.repeat, c.repeat);
    EXPECT_EQ(line.output.length_frames, c.length_frames);
    EXPECT_EQ(line.length.empty(), c.length_frames == 0);
    EXPECT_EQ(line.to_stdout, c.to_stdout);
    EXPECT_EQ(line.output_dir, c.output_dir);
    EXPECT_EQ(validate_command_line(line), c.refusal);
  }
}

#if LOOPCUT_HAS_FLAC && LOOPCUT_HAS_VORBIS && LOOPCUT_HAS_OPUS && LOOPCUT_HAS_MP3
// Each setting is checked against the chosen format's row: whether it takes
// the setting, its range or its list of values, and whether it takes one
// setting at a time.
TEST(CommandLine, EncoderSettingsFollowTheFormatsRow) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--format=ogg", "--quality=-1"}, ""},
      {{"--format=ogg", "--quality=10"}, ""},
      {{"--format=ogg", "--quality=11"}, "quality must be -1 to 10\n"},
      {{"--format=ogg", "--quality=-2"}, "quality must be -1 to 10\n"},
      {{"--format=ogg", "--quality=q"}, "quality must be -1 to 10\n"},
      {{"--format=mp3", "--quality=0"}, ""},
      {{"--format=mp3", "--quality=10"}, "quality must be 0-9\n"},
      {{"--format=mp3", "--quality=-1"}, "quality must be 0-9\n"},
      {{"--format=opus", "--bitrate=6"}, ""},
      {{"--format=opus", "--bitrate", "510"}, ""},
      {{"--format=opus", "--bitrate=5"}, "bitrate must be 6-510\n"},
      {{"--format=opus", "--bitrate=511"}, "bitrate must be 6-510\n"},
      {{"--format=mp3", "--bitrate=64"}, ""},
      {{"--format=mp3", "--bitrate=320"}, ""},
      {{"--format=mp3", "--bitrate=100"}, "bitrate must be 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {{"--format=mp3", "--bitrate=32"}, "bitrate must be 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {{"--format=mp3", "--bitrate=640"}, "bitrate must be 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {{"--format=mp3", "--quality=2", "--bitrate=128"},
       "options --quality and --bitrate cannot both be given for mp3\n"},
      {{"--bitrate=128", "--format=mp3", "--quality=9"},
       "options --quality and --bitrate cannot both be given for mp3\n"},
      {{"--format=mp3", "--quality=12", "--bitrate=128"}, "quality must be 0-9\n"},  // the first check that fails
      {{"--quality=5"}, "option --quality applies to ogg and mp3, not wav\n"},
      {{"--format=opus", "--quality=5"}, "option --quality applies to ogg and mp3, not opus\n"},
      {{"--format=flac", "--bitrate=5"}, "option --bitrate applies to opus and mp3, not flac\n"},
      {{"--format=ogg", "--bitrate=128"}, "option --bitrate applies to opus and mp3, not ogg\n"},
      {{"--format=mp3", "--flac-level=5"}, "option --flac-level applies to flac, not mp3\n"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(validate_command_line(parse(args)), message) << quoted(args);

  // The values the encoder is told: as given (the last of an option), or the
  // row's defaults.
  struct settings_case {
    std::vector<std::string> args;
    const char* option;
    int32_t value;
  };
  const settings_case given[] = {
      {{"--format=ogg"}, "quality", 6},
      {{"--format=ogg", "--quality=-1"}, "quality", -1},
      {{"--format=ogg", "--quality=99", "--quality=3"}, "quality", 3},
      {{"--format=opus"}, "bitrate", 160},
      {{"--format=opus", "--bitrate=64"}, "bitrate", 64},
      {{"--format=mp3"}, "quality", 2},
      {{"--format=mp3"}, "bitrate", NO_SETTING},  // VBR
      {{"--format=mp3", "--bitrate=128"}, "bitrate", 128},
  };
  for (const settings_case& c : given) {
    const command_line line = parse(c.args);
    EXPECT_EQ(validate_command_line(line), "") << quoted(c.args);
    const int place = find_setting(*line.output.format, c.option);
    ASSERT_GE(place, 0) << quoted(c.args);
    EXPECT_EQ(plan_track(0, line.options, line.output, nullptr).encoding.settings[place], c.value) << quoted(c.args);
  }
}
#endif

// A format this build lacks is told apart from one that does not exist.
TEST(CommandLine, FormatsLeftOutOfTheBuildAreNamed) {
  const std::pair<const char*, const char*> formats[] = {
      {"flac", "FLAC"}, {"ogg", "Ogg Vorbis"}, {"opus", "Opus"}, {"mp3", "MP3"}};
  for (const auto& [name, label] : formats) {
    // Any case, as the page's choices and most tools take names; said in lower case.
    std::string capitals = name;
    for (char& c : capitals) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (const std::string& given : {std::string(name), capitals, capitals.substr(0, 1) + (name + 1)}) {
      const command_line line = parse({"--format=" + given});
      SCOPED_TRACE(given);
      if (find_format(name) != nullptr) {
        EXPECT_EQ(line.refusal, "");
        EXPECT_EQ(line.output.format, find_format(name));
        EXPECT_EQ(find_format(given.c_str()), find_format(name));
      } else {
        EXPECT_EQ(line.refusal, std::string("this loopcut was built without ") + label + " support: --format=" + name +
                                    " is not available\n");
      }
    }
  }
  EXPECT_EQ(parse({"--format=WAV"}).output.format, &WAV_FORMAT);
  EXPECT_EQ(parse({"--format=Raw"}).output.format, &RAW_FORMAT);
  EXPECT_EQ(parse({"--format=aiff"}).refusal,
            "unknown format: aiff (" + known_formats() + ")\nTry 'loopcut --help' for the options.\n");
}

TEST(CommandLine, NumbersOfNamedOptionsIgnoreLeadingZeros) {
  struct number_case {
    const char* arg;
    // What parsing alone leaves, before the range of 1 to 64 is applied.
    int32_t jobs;
    std::string refusal;
  };
  // The size of the number counts, not its digits: 65 behind many zeros is still read as 65, then
  // refused by its range. Twenty nines would overflow, so they stop at INT32_MAX instead of
  // wrapping to something that might pass. Zero, trailing letters and a plus sign all become
  // INVALID_NUMBER, although the letter options accept "+4".
  const number_case cases[] = {
      {"--jobs=4", 4, ""},
      {"--jobs=00004", 4, ""},
      {"--jobs=0064", 64, ""},
      {"--jobs=000000000000000000065", 65, "jobs must be 1-64\n"},
      {"--jobs=99999999999999999999", INT32_MAX, "jobs must be 1-64\n"},
      {"--jobs=0", INVALID_NUMBER, "jobs must be 1-64\n"},
      {"--jobs=4x", INVALID_NUMBER, "jobs must be 1-64\n"},
      {"--jobs=+4", INVALID_NUMBER, "jobs must be 1-64\n"},
  };
  for (const number_case& c : cases) {
    const command_line line = parse({c.arg});
    EXPECT_EQ(line.jobs, c.jobs) << c.arg;
    EXPECT_EQ(validate_command_line(line), c.refusal) << c.arg;
  }
}

// Real files, since only an existing file is an archive; on Windows the
// names also take the forward slashes and the drive letters of its paths.
TEST(CommandLine, AnExistingFileIsTheArchiveAndItsFilesGoBesideIt) {
  scratch_dir dir;
  write_file(dir / "F5", {});
  write_file(dir / "game.dat", {});
  std::filesystem::create_directory(dir / "T3");
  const std::string native(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string file = (dir / "F5").string();
  const std::string generic = (dir / "F5").generic_string();
  const std::string other = (dir / "game.dat").string();
  const std::string beside = (dir / "loopcut files").string() + native;
  struct drop_case {
    std::vector<std::string> args;
    std::string archive;
    std::string output_dir;
    bool beside_archive;
    int32_t fade;  // the letter options still read as before
    int32_t first_track;
    bool missing = false;
  };
  const drop_case cases[] = {
      {{file, "T2"}, file, beside, true, 0, 2},
      {{generic}, generic, beside, true, 0, 0},  // on Windows with its own separators
      {{file, "-o", "out"}, file, "out", false, 0, 0},
      {{file, "-o", "a/b"}, file, "a" + native + "b", false, 0, 0},
      {{"--output-dir=.", file}, file, ".", false, 0, 0},  // -o given, even as the current folder
      {{"-a", "x.dat", file}, file, beside, true, 0, 0},
      {{file, "-a", "x.dat"}, "x.dat", "", false, 0, 0},
      {{file, other}, other, beside, true, 0, 0},
      // A folder, or a name without a separator that is not there, is read as before.
      {{(dir / "T3").string()}, "music.dat", "", false, 0, 0, false},
      {{"T3"}, "music.dat", "", false, 0, 3, false},
      {{"F6"}, "music.dat", "", false, -6, 0, false},
      // A path that names nothing is still the archive, and missing; the later of it and -a counts.
      {{(dir / "F6").string()}, (dir / "F6").string(), beside, true, 0, 0, true},
      // On Windows the folder takes Windows' separator throughout.
      {{"sub/F6", "T2"}, "sub/F6", "sub" + native + "loopcut files" + native, true, 0, 2, true},
      {{(dir / "F6").string(), "-a", "x.dat"}, "x.dat", "", false, 0, 0, false},
      {{"-a", "x.dat", (dir / "F6").string(), file}, file, beside, true, 0, 0, false},
#ifdef _WIN32
      {{"Q:\\Game\\music.dat"}, "Q:\\Game\\music.dat", "Q:\\Game\\loopcut files\\", true, 0, 0, true},
      {{"Q:music.dat"}, "Q:music.dat", "Q:loopcut files\\", true, 0, 0, true},
#endif
  };
  for (const drop_case& c : cases) {
    const command_line line = parse(c.args);
    SCOPED_TRACE(quoted(c.args));
    EXPECT_EQ(line.archive, c.archive);
    EXPECT_EQ(line.output_dir, c.output_dir);
    EXPECT_EQ(line.output_beside_archive, c.beside_archive);
    EXPECT_EQ(line.options.fade, c.fade);
    EXPECT_EQ(line.options.first_track, c.first_track);
    EXPECT_EQ(line.archive_missing, c.missing);
    EXPECT_EQ(line.refusal, "");
  }
}

// The folder beside a dropped archive: "loopcut files", which no program
// file is called, or an earlier run's "loopcut" where that is a folder and
// nothing has the new name; none where standard output takes the file.
TEST(CommandLine, TheDropFolderIsLoopcutFilesOrAnEarlierRunsFolder) {
  const std::string native(1, static_cast<char>(std::filesystem::path::preferred_separator));
  struct folder_case {
    std::vector<std::string> beside;  // what stands beside the archive: "NAME/" a folder, else a file
    std::vector<std::string> args;    // after the archive
    std::string folder;               // "" for none
  };
  const folder_case cases[] = {
      {{}, {}, "loopcut files"},
      {{"loopcut"}, {}, "loopcut files"},  // the program, or any file of that name
      {{"loopcut/"}, {}, "loopcut"},
      {{"loopcut/", "loopcut files/"}, {}, "loopcut files"},
      {{"loopcut/", "loopcut files"}, {}, "loopcut files"},  // a file in the way fails the run, as before
      {{"Loopcut Files/"}, {}, "loopcut files"},
      {{"loopcut/"}, {"T2", "--stdout"}, ""},
      {{}, {"T2", "-o", "-"}, ""},
      {{}, {"T2", "-o", "-", "-o", "out"}, "out"},
  };
  for (const folder_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "game.dat", {});
    for (const std::string& name : c.beside) {
      if (name.back() == '/') {
        std::filesystem::create_directory(dir / name.substr(0, name.size() - 1));
      } else {
        write_file(dir / name, {'x'});
      }
    }
    std::vector<std::string> args = {(dir / "game.dat").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const command_line line = parse(args);
    SCOPED_TRACE(quoted(c.beside) + " " + quoted(args));
    const bool beside = c.folder != "" && c.folder != "out";
    EXPECT_EQ(line.output_dir, beside ? (dir / c.folder).string() + native : c.folder);
    EXPECT_EQ(line.output_beside_archive, beside);
  }
}

#ifdef _WIN32
// "D:music.dat" lies in drive D:'s current folder: its folder is "D:loopcut files\".
TEST(CommandLine, ADriveRelativeArchiveGetsItsFolderOnItsDrive) {
  scratch_dir dir;
  write_file(dir / "game.dat", {});
  const std::string path = (dir / "game.dat").string();
  ASSERT_EQ(path[1], ':');
  const std::string drive = path.substr(0, 2);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const command_line line = parse({drive + "game.dat"});
  std::filesystem::current_path(before);
  EXPECT_EQ(line.archive, drive + "game.dat");
  EXPECT_EQ(line.output_dir, drive + "loopcut files\\");
  EXPECT_TRUE(line.output_beside_archive);
}
#endif

}  // namespace
