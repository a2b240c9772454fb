#include "driver/console.h"

#include <cstdarg>
#include <cstdio>

#include "driver/progress.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

// The names are UTF-8: a Windows console shows them right only in the UTF-8
// code page, which is set for the run and put back at exit or on Ctrl+C.
// Redirected output gets the UTF-8 bytes as they are.

namespace {

UINT saved_code_page = 0;

void restore_code_page() {
  if (saved_code_page != 0) SetConsoleOutputCP(saved_code_page);
  saved_code_page = 0;
}

BOOL WINAPI restore_on_break(DWORD) {
  restore_code_page();
  return FALSE;  // the default handler then ends the process
}

}  // namespace

void console_begin() {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return;  // not a console
  const UINT previous = GetConsoleOutputCP();
  if (SetConsoleOutputCP(CP_UTF8) == 0) return;
  saved_code_page = previous;
  SetConsoleCtrlHandler(restore_on_break, TRUE);
  std::atexit(restore_code_page);
}

void console_end() {
  // Only this process in the console means Windows made it for this process;
  // a console someone typed the command in has their shell in it too. The
  // question needs the console on both ends: seen, and answered.
  DWORD processes[2];
  DWORD mode = 0;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetConsoleProcessList(processes, 2) != 1 || GetConsoleMode(input, &mode) == 0 ||
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
    return;
  }
  print_line("Press Enter to close.\n");
  FlushConsoleInputBuffer(input);  // keys pressed during the run are not an answer
  // The console reads a line at a time: one read returns once Enter is pressed.
  wchar_t typed[64];
  DWORD count = 0;
  while (ReadConsoleW(input, typed, 64, &count, nullptr) != 0 && count > 0) {
    if (typed[count - 1] == L'\n' || typed[count - 1] == L'\r') break;
  }
}
#else
// A POSIX terminal takes the UTF-8 names as they are, and stays open.
void console_begin() {}
void console_end() {}
#endif

namespace {

// Where the lines go: standard output, unless that carries a file.
FILE* lines = nullptr;

FILE* line_stream() { return lines != nullptr ? lines : stdout; }

}  // namespace

void console_to_standard_error() { lines = stderr; }

void print_line(const char* format, ...) {
  // Once the console has failed (a closed pipe, a full device), the run goes
  // on without it: the files are the job, the console only reports on it.
  FILE* out = line_stream();
  if (std::ferror(out)) return;
  const bool hidden = progress_hide();  // the terminal may show both
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fflush(out);
  if (hidden) progress_show();
}
