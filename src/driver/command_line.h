// The whole command line: the letter options of run_options, and the named
// options (GNU style) beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/loopcut_core.h"

enum class run_action { write_files, list_tracks, show_help, show_version };

// How --list writes its listing: as a table for people, or as JSON or CSV
// for programs.
enum class listing_form { text, json, csv };

struct command_line {
  loopcut::run_options options;
  loopcut::output_options output;      // what the files hold: the format, its settings, tags, ...
  run_action action = run_action::write_files;
  std::string output_dir;              // empty for the current folder; on Windows with backslashes only
  std::string archive = loopcut::ARCHIVE_NAME;  // as given: every archive message names it so
  bool output_beside_archive = false;  // output_dir is the folder made beside a dropped archive
  bool archive_missing = false;        // the archive is a path given as a plain argument that names nothing
  bool quiet = false;                  // no progress line on a terminal
  std::string cover;                   // the front cover's file, "" for none
  listing_form listing = listing_form::text;
  bool to_stdout = false;              // the one file goes to standard output (--stdout, -o -)
  bool endless = false;                // on standard output, the loop for ever
  std::string length;                  // --length as given, for the summary line; "" for none
  int32_t jobs = 0;                    // files encoded at once; 0 for one per core, INVALID_NUMBER for no number
  std::string refusal;                 // non-empty: the message for a command line that cannot run
};

// Reads every argument. One that begins with "--", or with "-" and a letter
// or "?", is a named option: --name, --name=VALUE, --name VALUE, -x VALUE;
// "/?" asks for help. Any other argument that names an existing regular file,
// whatever its first character, is the archive, as a file dropped on the
// program arrives; without -o or --stdout the files then go into
// DROP_FOLDER_NAME beside it (output_beside_archive), or into an earlier
// run's EARLIER_DROP_FOLDER_NAME there where that is a folder and nothing has
// the new name. So is an argument that is a path (it holds a
// separator or, on Windows, begins with a drive letter and a colon) but names
// nothing: `archive_missing`, since no letter option holds a separator, and
// reading it as one would run on another archive. Every other argument is read by parse_options'
// rules, in the same order; a repeat count and --length, which both give the
// passes, count as the later of them, and so do two -o. Format names and
// listing kinds are taken in any case. An unknown named option, or one without its
// value, sets `refusal`; help and version are asked for whatever else the
// line holds.
command_line parse_command_line(int argc, const char* const* argv);

// The folder a dropped archive's files go into, beside the archive: a name
// that no program file has, as the program itself may lie there.
inline constexpr const char* DROP_FOLDER_NAME = "loopcut files";
// The folder that earlier versions made there, named like the program.
inline constexpr const char* EARLIER_DROP_FOLDER_NAME = "loopcut";

// The core's checks of the settings (validate_output), then those of the
// command line's own options: the message of the first that fails, or ""
// when all pass.
std::string validate_command_line(const command_line& line);

// Prints the usage text: the letter options, the named options, the exit
// statuses and some examples.
void print_help();
