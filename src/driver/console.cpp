#include "driver/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A command line's words after the first (the program's name), in UTF-8;
// false when it cannot be split.
bool words_after_the_first(const wchar_t* command_line, std::vector<std::string>* words) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(command_line, &count);
  if (wide == nullptr) return false;
  for (int i = 1; i < count; ++i) words->push_back(utf8_from_wide(wide[i]));
  LocalFree(wide);
  return true;
}

// One line typed at the console, without its line end. False at the end of
// the input: the console gone, or Ctrl+Z at the start of the line, which is
// how a Windows console ends its input.
bool read_console_line(std::wstring* typed) {
  // The console reads a line at a time: a read returns once Enter is pressed,
  // and a line longer than the buffer comes in several.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  wchar_t chunk[256];
  DWORD count = 0;
  typed->clear();
  while (ReadConsoleW(input, chunk, 256, &count, nullptr) != 0 && count > 0) {
    typed->append(chunk, count);
    if (typed->back() != L'\n' && typed->back() != L'\r') continue;
    while (!typed->empty() && (typed->back() == L'\n' || typed->back() == L'\r')) typed->pop_back();
    return typed->empty() || (*typed)[0] != L'\x1a';
  }
  return false;
}

}  // namespace

std::string utf8_from_wide(const wchar_t* wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return "";
  std::string text(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), bytes, nullptr, nullptr) != bytes) return "";
  text.resize(text.size() - 1);
  return text;
}

void console_begin() {
  if (!is_console(STD_OUTPUT_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  if (SetConsoleOutputCP(CP_UTF8) == 0) return;
  saved_code_page = previous;
  SetConsoleCtrlHandler(restore_on_break, TRUE);
  std::atexit(restore_code_page);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  if (words_after_the_first(GetCommandLineW(), &args)) return args;
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool console_of_its_own() {
  // Only this process in the console means Windows made it for this process.
  // Asking needs the console on both ends: seen, and answered.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1 && is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE);
}

bool ask_for_options(std::string* typed) {
  print_line("Options (Enter to go ahead): ");
  std::wstring wide;
  if (!read_console_line(&wide)) {
    print_line("\n");  // the end of the input left the cursor after the question
    return false;
  }
  *typed = utf8_from_wide(wide.c_str());
  return true;
}

void console_end() {
  if (!console_of_its_own()) return;
  print_line("Press Enter to close.\n");
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));  // keys pressed during the run are not an answer
  std::wstring typed;
  read_console_line(&typed);
}

bool error_is_terminal() { return is_console(STD_ERROR_HANDLE); }

namespace {
bool output_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
}  // namespace
#else
#include <unistd.h>

// A POSIX terminal takes the UTF-8 names as they are, and stays open.
void console_begin() {}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool console_of_its_own() { return false; }
bool ask_for_options(std::string*) { return false; }
void console_end() {}

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace {
bool output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
}  // namespace
#endif

namespace {

// Where the lines go: standard output, unless that carries a file.
FILE* lines = nullptr;

FILE* line_stream() { return lines != nullptr ? lines : stdout; }

// The error of the first write of the lines that failed, 0 while none has.
int output_error = 0;

void note_output_error() {
  if (output_error == 0 && std::ferror(line_stream())) output_error = errno != 0 ? errno : EIO;
}

void print_to_output(const char* format, va_list args) {
  // Once the console has failed (a closed pipe, a full device), the run goes
  // on without it: the files are the job, the console only reports on it.
  FILE* out = line_stream();
  if (std::ferror(out)) return;
  errno = 0;
  std::vfprintf(out, format, args);
  std::fflush(out);
  note_output_error();
}

}  // namespace

void console_to_standard_error() { lines = stderr; }

void print_line(const char* format, ...) {
  const bool hidden = progress_hide();  // the terminal may show both
  va_list args;
  va_start(args, format);
  print_to_output(format, args);
  va_end(args);
  if (hidden) progress_show();
}

void print_failure(const char* format, ...) {
  const bool hidden = progress_hide();
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  print_to_output(format, args);
  // A terminal that shows standard output shows the line already; one that
  // shows only standard error would show nothing of it. Lines that go to
  // standard error already (--stdout) are there once.
  if (line_stream() == stdout && error_is_terminal() && !output_is_terminal()) {
    std::vfprintf(stderr, format, again);
    std::fflush(stderr);
  }
  va_end(again);
  va_end(args);
  if (hidden) progress_show();
}

bool output_arrived(const char* what) {
  errno = 0;
  if (std::fflush(stdout) != 0) note_output_error();
  errno = 0;
  if (std::fclose(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
  if (output_error == 0) return true;
  std::fprintf(stderr, "cannot write %s: %s\n", what, std::strerror(output_error));
  std::fflush(stderr);
  return false;
}
