#include "driver/console.h"

#include "driver/terminal.h"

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
  if (!output_is_terminal()) return;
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
  return GetConsoleProcessList(processes, 2) == 1 && input_is_terminal() && output_is_terminal();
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

#else
// A POSIX terminal takes the UTF-8 names as they are, and stays open.
void console_begin() {}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool console_of_its_own() { return false; }
bool ask_for_options(std::string*) { return false; }
void console_end() {}

#endif
