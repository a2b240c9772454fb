// The reading of a line typed at the options prompt that a console of its
// own shows before a run (console.h: ask_for_options). Plain text in, words
// out: no console and no system call, so that any line can be tried on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The line's words, split as Windows splits a program's command line after
// its name: blanks (spaces, tabs) apart; double quotes around blanks, also
// inside a word (--album="Game Music"); `""` inside quotes for a quote; a
// backslash is itself except before a quote, where 2N backslashes give N
// and the quote counts, and 2N+1 give N and the quote itself.
std::vector<std::string> split_typed_line(std::string_view typed);

// What a typed line asks for.
struct typed_options {
  bool help = false;               // the short list (prompt_help_text), then the question again
  std::vector<std::string> words;  // the arguments it adds; none: go ahead as given
};

// Reads a line typed at the prompt: its words (split_typed_line), where a
// word that is a format's name in any case ("mp3", "FLAC", one this build
// left out included) stands for --format=NAME. A word "help", "?", "/?",
// "-?", "-h" or "--help" (any case) asks for the short list instead of a
// run, whatever else the line holds.
typed_options read_typed_options(std::string_view typed);

// The short list of the commonest options for the prompt, one screen (at
// most 20 lines of less than 80 columns), each line ended by "\n".
std::string prompt_help_text();
