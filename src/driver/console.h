// Everything the tool prints goes to standard output through here.
#pragma once

// Prepares the console for UTF-8 output where the platform needs it, for the
// rest of the process.
void console_begin();

// At the end of a run that Windows gave a console of its own (a double-click,
// a file dropped on the program), whose window would close with the process:
// prints "Press Enter to close." and waits for Enter. Does nothing when the
// console is shared with whoever started the process, when standard input or
// output is not the console, and on other platforms.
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
