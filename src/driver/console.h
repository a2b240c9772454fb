// The console that Windows makes for a program started by a double-click
// or a drop, whose window closes with it: its code page, the program's
// arguments as Windows gives them, the options asked for there, and the
// wait before the window closes. Elsewhere each does nothing, or the plain
// thing. What the tool prints goes through the terminal (terminal.h).
#pragma once

#include <string>
#include <vector>

// Prepares the console for UTF-8 output where the platform needs it, for the
// rest of the process.
void console_begin();

// The program's arguments after its name, in UTF-8: on Windows from the
// wide-character command line (the narrow one is in the ANSI code page,
// which cannot hold every folder name), elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// Whether Windows made the console for this process alone (a double-click, a
// file dropped on the program), whose window closes with the process, and
// standard input and output are both that console: the console shared with
// whoever started the process has their shell in it too. False on other
// platforms.
bool console_of_its_own();

// On a console of its own: prints "Options (Enter to go ahead): " and reads a
// line into `*typed`, in UTF-8, without its line end (prompt.h reads it).
// False at the end of the input (Ctrl+Z, or a console that has gone), and
// elsewhere than on Windows.
bool ask_for_options(std::string* typed);

#ifdef _WIN32
// A wide-character string in UTF-8; "" where it cannot be converted.
std::string utf8_from_wide(const wchar_t* wide);
#endif

// At the end of a run on a console of its own, whose window would close with
// the process: prints "Press Enter to close." and waits for Enter. Does
// nothing elsewhere.
void console_end();
