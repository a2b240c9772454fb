// Command lines that the option checks refuse, with the one message each
// prints: checked on the checks themselves and through the real binary; and
// what the tests need to hand a command line to the parsers.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

struct refusal_case {
  std::vector<std::string> args;
  const char* message;
};

inline const refusal_case REFUSAL_CASES[] = {
    {{"0"}, "repeat must be 1-10\n"},
    {{"11"}, "repeat must be 1-10\n"},
    {{"-3"}, "repeat must be 1-10\n"},
    {{""}, "repeat must be 1-10\n"},
    {{"x5"}, "repeat must be 1-10\n"},
    {{"- 3"}, "repeat must be 1-10\n"},
    {{"4294967296"}, "repeat must be 1-10\n"},
    {{"f31"}, "fade must be 0-30\n"},
    {{"F31"}, "fade must be 0-30\n"},
    {{"P4"}, "fade pattern must be 0-3\n"},
    {{"P-1"}, "fade pattern must be 0-3\n"},
    {{"T32"}, "track number must be 1-31\n"},
    {{"T-1"}, "track number must be 1-31\n"},
    {{"T0"}, "track number must be 1-31\n"},
    {{"T"}, "track number must be 1-31\n"},
    {{"T7-3"}, "track number must be 1-31\n"},
    {{"T30-32"}, "track number must be 1-31\n"},
    {{"T0-5"}, "track number must be 1-31\n"},
    {{"T0-31"}, "track number must be 1-31\n"},
    {{"0", "f99", "P9", "T99"}, "repeat must be 1-10\n"},
    {{"5", "f99", "P9", "T99"}, "fade must be 0-30\n"},
    {{"T99", "P9"}, "fade pattern must be 0-3\n"},
};

// An argument vector for the parsers: the program's name, then `args`.
inline std::vector<const char*> argv_for(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"loopcut"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return argv;
}

// Whether this build has the format called `name`.
inline bool is_built(const std::string& name) {
  return name == "wav" || name == "raw" || (name == "flac" && LOOPCUT_HAS_FLAC) || (name == "ogg" && LOOPCUT_HAS_VORBIS) ||
         (name == "opus" && LOOPCUT_HAS_OPUS) || (name == "mp3" && LOOPCUT_HAS_MP3);
}

// Those of the formats `names` that this build has, as a refusal lists them:
// "flac, ogg and mp3" (with `last_word` "and").
inline std::string format_list(std::initializer_list<const char*> names, const char* last_word) {
  std::vector<std::string> built;
  for (const char* name : names) {
    if (is_built(name)) built.push_back(name);
  }
  std::string text;
  for (size_t i = 0; i < built.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == built.size() ? std::string(" ") + last_word + " " : ", ") + built[i];
  }
  return text;
}

// The formats of this build as a refused --format lists them: "wav, flac or
// mp3".
inline std::string known_formats() { return format_list({"wav", "flac", "ogg", "opus", "mp3", "raw"}, "or"); }

// The arguments as a failure message shows them.
inline std::string quoted(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "'" + arg + "' ";
  return text;
}
