#include "driver/command_line.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/options.h"
#include "driver/terminal.h"
#include "shared/ascii_case.h"

using namespace loopcut;

namespace {

enum class option_id {
  help, version, output_dir, archive, list, loop_points, format, setting, jobs, quiet,
  tag_text, tag, cover, numbered, replaygain, playlist, split, length, to_stdout, endless,
};

struct named_option {
  option_id id;
  char short_name = 0;              // 0 for none
  const char* name = nullptr;       // after "--"; nullptr for a line of the help of the option above
  const char* value_name = nullptr;  // nullptr for an option without a value
  const char* help = nullptr;
  bool optional_value = false;      // the value only with '=', as --list=json; without, none
};

// The named options; the help text is printed from this table.
constexpr named_option NAMED_OPTIONS[] = {
    {.id = option_id::help, .short_name = 'h', .name = "help", .help = "print this help and exit (also -? and /?)"},
    {.id = option_id::version, .name = "version", .help = "print the version and exit"},
    {.id = option_id::output_dir, .short_name = 'o', .name = "output-dir", .value_name = "DIR",
     .help = "write the files into DIR, made if missing (default: here)"},
    {.id = option_id::archive, .short_name = 'a', .name = "archive", .value_name = "FILE",
     .help = "read the archive from FILE (default: music.dat here)"},
    {.id = option_id::list, .name = "list", .value_name = "FORMAT",
     .help = "write nothing; list the tracks, their lengths and file sizes;", .optional_value = true},
    {.id = option_id::list, .help = "FORMAT json or csv for programs (frames, bytes, passes)"},
    {.id = option_id::loop_points, .name = "loop-points",
     .help = "mark the loop's first pass in each file (WAV: a smpl chunk;"},
    {.id = option_id::loop_points, .help = "others: LOOPSTART and LOOPLENGTH tags)"},
    {.id = option_id::format, .name = "format", .value_name = "FORMAT",
     .help = "the files' format (below, in any case); default wav"},
    // Where the formats' settings (--flac-level, --quality, ...) go in the
    // usage text: each format's row gives its own.
    {.id = option_id::setting},
    {.id = option_id::jobs, .name = "jobs", .value_name = "N",
     .help = "encoders at once, 1 to 64 (default: one per core)"},
    {.id = option_id::quiet, .short_name = 'q', .name = "quiet",
     .help = "no progress line on a terminal (standard error)"},
    // Where the tags' own options (--album, ...) go in the usage text: the
    // core's TAG_OPTIONS give them.
    {.id = option_id::tag_text},
    {.id = option_id::tag, .name = "tag", .value_name = "KEY=VALUE",
     .help = "any other tag (not one loopcut writes); may be given again"},
    {.id = option_id::cover, .name = "cover", .value_name = "FILE", .help = "a PNG or JPEG front cover in every file"},
    {.id = option_id::numbered, .name = "numbered", .help = "file names begin with the track number: 01 NAME"},
    {.id = option_id::replaygain, .name = "replaygain", .help = "measure the loudness and tag it (ReplayGain 2.0)"},
    {.id = option_id::playlist, .name = "playlist", .help = "an .m3u8 playlist of the files, named after the album"},
    {.id = option_id::split, .name = "split",
     .help = "each track as two files: NAME - intro and NAME - loop (one pass)"},
    {.id = option_id::length, .name = "length", .value_name = "DURATION",
     .help = "as many loop passes (1 to 10) as make each file last M:SS or"},
    {.id = option_id::length, .help = "seconds at least (a day at most), in place of REPEAT: of"},
    {.id = option_id::length, .help = "the two, the later counts"},
    {.id = option_id::to_stdout, .name = "stdout",
     .help = "the one selected track's file to standard output (also -o -);"},
    {.id = option_id::to_stdout, .help = "every other line to standard error"},
    {.id = option_id::endless, .name = "endless",
     .help = "with --stdout: the intro, then the loop for ever (wav or raw)"},
};

constexpr int32_t MAX_JOBS = 64;

// A duration as frames, to the nearest: seconds ("90", "90.5") or minutes
// and seconds ("1:30", "1:30.25"), and hours before them ("1:02:03"); the
// fraction to the millisecond. -1 for anything else, or more than a day.
int64_t read_duration_frames(const char* text) {
  int64_t fields[3] = {0, 0, 0};
  int count = 0;
  int64_t millis = 0;
  const char* at = text;
  for (;;) {
    if (*at < '0' || *at > '9' || count == 3) return -1;
    int64_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
      value = value * 10 + (*at - '0');
      if (value > 86400) return -1;
    }
    // Minutes and seconds after the first field are at most 59.
    if (count > 0 && (value > 59 || at[-2] == ':' || at[-3] != ':')) return -1;
    fields[count++] = value;
    if (*at != ':') break;
    ++at;
  }
  if (*at == '.') {
    int digits = 0;
    for (++at; *at >= '0' && *at <= '9'; ++at, ++digits) {
      if (digits == 3) return -1;
      millis = millis * 10 + (*at - '0');
    }
    if (digits == 0) return -1;
    for (; digits < 3; ++digits) millis *= 10;
  }
  if (*at != '\0') return -1;
  int64_t seconds = 0;
  for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
  const int64_t total_millis = seconds * 1000 + millis;
  if (total_millis > int64_t{86400} * 1000) return -1;
  return (total_millis * SAMPLE_RATE + 500) / 1000;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_named(const char* arg) {
  return arg[0] == '-' && (arg[1] == '-' || is_letter(arg[1]) || arg[1] == '?');
}

// The first setting of the formats that `option` names, for its value's
// name in messages; nullptr where no format takes it.
const format_setting* any_setting(const std::string& option) {
  for (const output_format* format : output_formats()) {
    const int place = find_setting(*format, option.c_str());
    if (place >= 0) return &describe_format(*format).settings[static_cast<size_t>(place)];
  }
  return nullptr;
}

// The named option that `arg` spells (its name `name_length` characters
// long): a row of NAMED_OPTIONS, or, with `*setting` set, one of the
// formats' settings, or, with `*tagged` set, a tag's own option.
const named_option* find_option(const char* arg, size_t name_length, const format_setting** setting,
                                const tag_option** tagged) {
  static constexpr named_option SETTING_OPTION = {.id = option_id::setting, .value_name = "VALUE"};
  static constexpr named_option TAG_TEXT_OPTION = {.id = option_id::tag_text, .value_name = "TEXT"};
  *setting = nullptr;
  *tagged = nullptr;
  for (const named_option& option : NAMED_OPTIONS) {
    if (option.name == nullptr) continue;  // a help line of the option above, or a group's place
    if (arg[1] == '-' ? std::strlen(option.name) == name_length && std::strncmp(arg + 2, option.name, name_length) == 0
                      : arg[2] == '\0' && option.short_name == arg[1]) {
      return &option;
    }
  }
  if (arg[1] != '-') return nullptr;
  const std::string name(arg + 2, name_length);
  for (const tag_option& option : TAG_OPTIONS) {
    if (name == option.option) {
      *tagged = &option;
      return &TAG_TEXT_OPTION;
    }
  }
  *setting = any_setting(name);
  return *setting != nullptr ? &SETTING_OPTION : nullptr;
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// True when `arg` names an existing regular file (or a link to one), which
// is how a file dropped on the program arrives; never a folder.
bool names_regular_file(const char* arg) {
  if (*arg == '\0') return false;
  std::error_code error;
  return std::filesystem::is_regular_file(utf8_path(arg), error);
}

// Whether `arg` is a path rather than a letter option: it holds a separator
// or, on Windows, begins with a drive letter and a colon ("F:music.dat" would
// read as F0). No letter option does either.
bool is_path(const char* arg) {
#ifdef _WIN32
  if (is_letter(arg[0]) && arg[1] == ':') return true;
  return std::strpbrk(arg, "/\\") != nullptr;
#else
  return std::strchr(arg, '/') != nullptr;
#endif
}

// Whether nothing at all, not even a folder, stands at `arg`.
bool names_nothing(const char* arg) {
  std::error_code error;
  return std::filesystem::status(utf8_path(arg), error).type() == std::filesystem::file_type::not_found;
}

// The folder beside the archive at `path` that its files go into, with a
// trailing separator: DROP_FOLDER_NAME, unless nothing stands there and an
// earlier run's EARLIER_DROP_FOLDER_NAME is a folder.
std::string folder_beside(const std::string& path) {
#ifdef _WIN32
  const size_t end = path.find_last_of("/\\:");  // "D:music.dat" is in D:'s current folder
  const char native = '\\';
#else
  const size_t end = path.find_last_of('/');
  const char native = '/';
#endif
  const std::string place = end == std::string::npos ? "" : path.substr(0, end + 1);
  std::error_code error;
  const bool earlier = names_nothing((place + DROP_FOLDER_NAME).c_str()) &&
                       std::filesystem::is_directory(utf8_path(place + EARLIER_DROP_FOLDER_NAME), error);
  return place + (earlier ? EARLIER_DROP_FOLDER_NAME : DROP_FOLDER_NAME) + native;
}

// The output folder as the run prints it in every path: on Windows with '\\'
// throughout, as Windows writes paths, however it was typed ("out/sub", a
// dropped "D:/Game/music.dat"); elsewhere as given.
std::string printed_folder(std::string dir) {
#ifdef _WIN32
  std::replace(dir.begin(), dir.end(), '/', '\\');
#endif
  return dir;
}

void refuse(command_line& line, const std::string& message) {
  if (line.refusal.empty()) line.refusal = message + "\nTry 'loopcut --help' for the options.\n";
}

// The core's refusals of a value as it is read: the first is the line's,
// with the hint to try the help, but for a format this build lacks, which
// is not misspelt.
void refuse(command_line& line, const std::vector<refusal>& refusals) {
  if (refusals.empty() || !line.refusal.empty()) return;
  if (refusals.front().code == refusal_code::format_left_out) {
    line.refusal = first_refusal_text(refusals);
  } else {
    refuse(line, refusal_text(refusals.front()));
  }
}

void apply(command_line& line, const named_option& option, const format_setting* setting, const tag_option* tagged,
           const char* value) {
  switch (option.id) {
    case option_id::help:
      line.action = run_action::show_help;
      break;
    case option_id::version:
      if (line.action != run_action::show_help) line.action = run_action::show_version;
      break;
    case option_id::output_dir:
      // "-o -": standard output, as many tools take a lone dash.
      if (std::strcmp(value, "-") == 0) {
        line.to_stdout = true;
      } else {
        line.output_dir = value;
      }
      break;
    case option_id::archive:
      line.archive = value;
      break;
    case option_id::list:
      // Its kinds, like the formats, in any case.
      if (line.action == run_action::write_files) line.action = run_action::list_tracks;
      if (value == nullptr || same_ascii_name(value, "text")) {
        line.listing = listing_form::text;
      } else if (same_ascii_name(value, "json")) {
        line.listing = listing_form::json;
      } else if (same_ascii_name(value, "csv")) {
        line.listing = listing_form::csv;
      } else {
        refuse(line, std::string("unknown listing: ") + value + " (text, json or csv)");
      }
      break;
    case option_id::loop_points:
      line.output.loop_points = true;
      break;
    case option_id::format:
      refuse(line, choose_format(value, &line.output.format));
      break;
    case option_id::setting:
      line.output.settings.push_back({setting->option, read_whole_number(value)});
      break;
    case option_id::quiet:
      line.quiet = true;
      break;
    case option_id::tag_text:
      refuse(line, set_tag_option(line.output, *tagged, value));
      break;
    case option_id::tag:
      refuse(line, add_tag(line.output, value));
      break;
    case option_id::cover:
      line.cover = value;
      line.output.cover = true;
      break;
    case option_id::numbered:
      line.output.numbered = true;
      break;
    case option_id::replaygain:
      line.output.replaygain = true;
      break;
    case option_id::playlist:
      line.output.playlist = true;
      break;
    case option_id::split:
      line.output.split = true;
      break;
    case option_id::length:
      line.output.length_frames = read_duration_frames(value);
      line.length = value;
      if (line.output.length_frames <= 0) {
        refuse(line, std::string("option --length needs a duration, M:SS or seconds, more than 0: ") + value);
      }
      break;
    case option_id::to_stdout:
      line.to_stdout = true;
      break;
    case option_id::endless:
      line.endless = true;
      break;
    case option_id::jobs:
      line.jobs = read_whole_number(value);
      if (line.jobs == 0) line.jobs = INVALID_NUMBER;  // 0 is no count of workers
      break;
  }
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  command_line line;
  std::vector<const char*> letter_args = {argv[0]};
  bool archive_dropped = false;  // the archive came as a plain argument, not by -a
  bool output_dir_given = false;
  bool stdout_named = false;   // --stdout, which no -o undoes
  size_t length_at = 0;        // where the last --length stands among letter_args
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0) {
      line.action = run_action::show_help;
      continue;
    }
    if (!is_named(arg)) {
      if (names_regular_file(arg)) {
        line.archive = arg;
        archive_dropped = true;
        line.archive_missing = false;
      } else if (is_path(arg) && names_nothing(arg)) {
        line.archive = arg;
        archive_dropped = true;
        line.archive_missing = true;
      } else {
        letter_args.push_back(arg);
      }
      continue;
    }
    const char* equals = arg[1] == '-' ? std::strchr(arg, '=') : nullptr;
    const size_t name_length = equals != nullptr ? static_cast<size_t>(equals - arg - 2) : std::strlen(arg) - 2;
    const format_setting* setting = nullptr;
    const tag_option* tagged = nullptr;
    const named_option* option = find_option(arg, name_length, &setting, &tagged);
    if (option == nullptr) {
      refuse(line, std::string("unknown option: ") + arg);
      continue;
    }
    const char* value = nullptr;
    if (option->optional_value) {
      value = equals != nullptr ? equals + 1 : nullptr;
    } else if (option->value_name != nullptr) {
      if (equals != nullptr) {
        value = equals + 1;
      } else if (i + 1 < argc) {
        value = argv[++i];
      }
      // An empty value is as missing as none: "-o ''" is no folder.
      if (value == nullptr || *value == '\0') {
        const std::string spelt = arg[1] != '-'       ? std::string(arg)
                                  : setting != nullptr ? std::string("--") + setting->option
                                  : tagged != nullptr  ? std::string("--") + tagged->option
                                                       : std::string("--") + option->name;
        refuse(line, "option " + spelt + " needs a value (" + (setting != nullptr ? setting->value_name : option->value_name) + ")");
        continue;
      }
    } else if (equals != nullptr) {
      refuse(line, std::string("option --") + option->name + " takes no value");
      continue;
    }
    apply(line, *option, setting, tagged, value);
    if (option->id == option_id::archive) archive_dropped = line.archive_missing = false;  // the later one wins
    if (option->id == option_id::to_stdout) stdout_named = true;
    if (option->id == option_id::output_dir) {
      output_dir_given = true;
      // Of two -o the later counts: "-o - -o DIR" writes into DIR.
      if (std::strcmp(value, "-") != 0) line.to_stdout = stdout_named;
    }
    if (option->id == option_id::length) length_at = letter_args.size();
  }
  // A repeat count and --length both give the passes: the later counts, as
  // a later letter option replaces an earlier one of its kind.
  if (!line.length.empty()) {
    if (std::any_of(letter_args.begin() + static_cast<std::ptrdiff_t>(length_at), letter_args.end(), is_repeat_count)) {
      line.length.clear();
      line.output.length_frames = 0;
    } else {
      letter_args.erase(std::remove_if(letter_args.begin() + 1, letter_args.end(), is_repeat_count), letter_args.end());
    }
  }
  line.options = parse_options(static_cast<int>(letter_args.size()), letter_args.data());
  // The folder a dropped-on program starts in is not one its user chose: the
  // files go where the user would look, next to the archive.
  // Standard output takes the one file: no folder is made.
  if (archive_dropped && !output_dir_given && !line.to_stdout) {
    line.output_dir = folder_beside(line.archive);
    line.output_beside_archive = true;
  }
  line.output_dir = printed_folder(line.output_dir);
  return line;
}

std::string validate_command_line(const command_line& line) {
  const std::string message = validate_output(line.options, line.output);
  if (!message.empty()) return message;
  if (line.jobs < 0 || line.jobs > MAX_JOBS) return "jobs must be 1-" + std::to_string(MAX_JOBS) + "\n";
  if (line.action == run_action::list_tracks) return "";
  if (line.endless && !line.to_stdout) return "option --endless needs --stdout\n";
  if (line.to_stdout) {
    const track_range tracks = selected_tracks(line.options);
    if (line.output.split) return "options --stdout and --split cannot both be given\n";
    if (line.output.playlist) return "options --stdout and --playlist cannot both be given\n";
    if (tracks.end - tracks.first != 1) return "option --stdout writes one track's file: choose the track (TN)\n";
  }
  return line.endless ? first_refusal_text(check_endless(line.options, line.output)) : "";
}

namespace {

// Each setting of the formats, once, with a line from every format that
// takes it.
void print_setting_help() {
  for (const char* name : setting_options()) {
    bool first = true;
    for (const output_format* format : output_formats()) {
      const int place = find_setting(*format, name);
      if (place < 0) continue;
      const format_setting& setting = describe_format(*format).settings[static_cast<size_t>(place)];
      const std::string names = std::string("    --") + name + "=" + setting.value_name;
      print_line("  %-24s %s\n", first ? names.c_str() : "", setting.help);
      first = false;
    }
  }
}

}  // namespace

void print_help() {
  print_line(
      "usage: loopcut [REPEAT] [fN | FN] [PN] [TN | TA-B] [OPTION]... [ARCHIVE]\n"
      "\n"
      "Cuts the %d tracks of a game's music archive, music.dat, into WAV (or other)\n"
      "files: each track's intro once, its loop REPEAT times, then an optional fade.\n"
      "\n"
      "  N         loop passes per file, 1 to 10 (default 2)\n"
      "  fN        fade out the last N seconds of the final pass, 0 (none) to 30\n"
      "  FN        after the final pass, add an N-second tail, faded out, 0 to 30\n"
      "  PN, pN    fade curve: 0 exponential (default), 1 linear, 2 the mean of\n"
      "            the two, 3 raised cosine\n"
      "  TN, tN    write only track N, 1 to %d (default: all)\n"
      "  TA-B      write tracks A to B (A not after B)\n"
      "\n",
      TRACK_COUNT, TRACK_COUNT);
  for (const named_option& option : NAMED_OPTIONS) {
    if (option.id == option_id::setting && option.help == nullptr) {
      print_setting_help();
      continue;
    }
    if (option.id == option_id::tag_text && option.help == nullptr) {
      for (const tag_option& tagged : TAG_OPTIONS) {
        const std::string names = std::string("    --") + tagged.option + "=TEXT";
        print_line("  %-24s %s\n", names.c_str(), tagged.help);
      }
      continue;
    }
    std::string names = option.short_name != 0 ? std::string("-") + option.short_name + ", " : "    ";
    if (option.name != nullptr) names += std::string("--") + option.name;
    if (option.value_name != nullptr) {
      names += option.optional_value ? std::string("[=") + option.value_name + "]" : std::string("=") + option.value_name;
    }
    print_line("  %-24s %s\n", option.name != nullptr ? names.c_str() : "", option.help);
  }
  print_line("\nFormats:\n");
  for (const output_format* format : output_formats()) {
    const format_facts facts = describe_format(*format);
    print_line("  %-6s %s\n", facts.name, facts.summary);
  }
  print_line(
      "\n"
      "An argument that names an existing file is the archive, as a file dropped on\n"
      "the program arrives (beside -a, the later of the two counts); without -o or\n"
      "--stdout, the files then go into the folder \"%s\" beside the\n"
      "archive, made if missing (or into the folder %s there that earlier\n"
      "versions made, where nothing has the new name), and the run says so\n"
      "first: \"Writing into FOLDER\".\n"
      "A path that names nothing is a missing archive: \"cannot read PATH: No such\n"
      "file or directory\", and nothing is written.\n"
      "On Windows, in a console window made for the program alone (a double-click,\n"
      "a dropped file), a run that is given no archive and finds no music.dat here\n"
      "first opens the system's window to choose one (cancelled, it says how to drop\n"
      "music.dat on the program; exit status 1). It then shows where the run will\n"
      "write and its summary line and asks \"Options (Enter to go ahead):\": a line\n"
      "typed there is read as more arguments, after the given ones (--format=mp3,\n"
      "or mp3 alone); help lists the commonest options, and a refused line says\n"
      "why, each then asking again; Enter goes ahead. At the end it prints\n"
      "\"Press Enter to close.\" and waits for Enter. Started from a console, or with\n"
      "input or output redirected, it never asks nor waits.\n"
      "\n"
      "The progress line on a terminal (standard error) fits its width. Where\n"
      "standard output is no terminal and standard error is, a failure's message\n"
      "goes to both.\n"
      "\n"
      "Exit status: 0 every selected track was written, 1 the run failed (the\n"
      "archive, the room or a file) or the listing, usage text or version could\n"
      "not be written, 2 the command line was refused.\n"
      "\n"
      "Examples:\n"
      "  loopcut                  all tracks, the loop twice, no fade\n"
      "  loopcut 3 f10 P1 T5      track 5, the loop three times, the last 10 s faded linearly\n"
      "  loopcut T1-5 F8 P3 -o out --loop-points\n"
      "                           tracks 1 to 5 into the folder out, an 8 s cosine tail\n"
      "  loopcut 1 F10 --format=flac -o ~/Music/game\n"
      "                           every track as FLAC, the loop once and a 10 s tail\n"
      "  loopcut --list=json --format=ogg --loop-points\n"
      "                           every file's frames and loop, for a game's build\n"
      "  loopcut T5 --stdout --format=flac | ffplay -nodisp -\n"
      "                           track 5 straight into a player\n"
      "  loopcut D:\\Game\\music.dat 1 F10\n"
      "                           a dropped archive: the files go into D:\\Game\\%s\n",
      DROP_FOLDER_NAME, EARLIER_DROP_FOLDER_NAME, DROP_FOLDER_NAME);
}
