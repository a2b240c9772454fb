// The whole command line: the letter options of run_options, and the named
// options (GNU style) beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/track_table.h"
#include "formats/format_table.h"
#include "shared/types.h"

enum class run_action { write_files, list_tracks, show_help, show_version };

// A named option's value that is not a whole decimal number.
constexpr int32_t INVALID_NUMBER = INT32_MIN + 1;

struct command_line {
  run_options options;
  run_action action = run_action::write_files;
  std::string output_dir;              // empty for the current folder
  std::string archive = ARCHIVE_NAME;  // as given: every archive message names it so
  bool output_beside_archive = false;  // output_dir is the folder made beside a dropped archive
  bool loop_points = false;            // mark the loop's first pass in every file
  bool quiet = false;                  // no progress line on a terminal
  std::vector<tag> tags;               // the tag options, in the order the files are to hold them
  std::string cover;                   // the front cover's file, "" for none
  bool numbered = false;               // file names begin with the track number
  bool replaygain = false;             // measure the loudness first and tag it
  bool playlist = false;               // an .m3u8 playlist of the files
  const output_format* format = &WAV_FORMAT;
  // Each encoder setting as given, NO_SETTING where it was not, INVALID_NUMBER
  // for a value that is no number.
  int32_t settings[SETTING_COUNT] = {NO_SETTING, NO_SETTING, NO_SETTING};
  int32_t jobs = 0;                    // files encoded at once; 0 for one per core, INVALID_NUMBER for no number
  std::string refusal;                 // non-empty: the message for a command line that cannot run
};

// Reads every argument. One that begins with "--", or with "-" and a letter
// or "?", is a named option: --name, --name=VALUE, --name VALUE, -x VALUE;
// "/?" asks for help. Any other argument that names an existing regular file,
// whatever its first character, is the archive, as a file dropped on the
// program arrives; without -o the files then go into DROP_FOLDER_NAME beside
// it (output_beside_archive). Every other argument is read by parse_options'
// rules, in the same order. An unknown named option, or one without its
// value, sets `refusal`; help and version are asked for whatever else the
// line holds.
command_line parse_command_line(int argc, const char* const* argv);

// The folder a dropped archive's files go into, beside the archive.
inline constexpr const char* DROP_FOLDER_NAME = "loopcut";

// The checks of validate_options, then those of the named options' values:
// the message of the first that fails, or "" when all pass.
std::string validate_command_line(const command_line& line);

// The value of each setting the line's format takes: as given, or the
// format's own default.
void encoder_settings(const command_line& line, int32_t settings[SETTING_COUNT]);

// Prints the usage text: the letter options, the named options, the exit
// statuses and some examples.
void print_help();
