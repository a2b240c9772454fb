// Everything the tool prints goes to standard output through here.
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

// From now on, every line goes to standard error, as when standard output
// carries a file (--stdout).
void console_to_standard_error();

// printf to standard output, then flush, so progress shows as it happens even
// through a pipe. Prints nothing more once a write to standard output has
// failed; nothing else depends on the console.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_line(const char* format, ...);

// A failure's message (one of exit status 1 or 2), printed as print_line
// prints it; where standard output is no terminal and standard error is one
// (`loopcut -q > log`), on standard error too, so that whoever watches sees
// why the run stopped. Standard error gets it even when standard output has
// failed.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void print_failure(const char* format, ...);

// Whether standard error is a terminal (on Windows, a console).
bool error_is_terminal();

// For output that is the whole result (the listing, the usage text, the
// version): true when every write to standard output arrived and closing it
// succeeded. Otherwise prints "cannot write WHAT: REASON" on standard error
// and returns false. Standard output is closed afterwards either way, so
// nothing may print to it later.
bool output_arrived(const char* what);
