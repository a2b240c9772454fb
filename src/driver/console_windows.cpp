#include <windows.h>

#include <cstdlib>

#include "driver/console.h"

// The names are UTF-8: a console shows them right only in the UTF-8 code
// page, which is set for the run and then put back. Redirected output gets
// the UTF-8 bytes as they are.

namespace {

UINT saved_code_page = 0;

}  // namespace

void console_begin() {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) return;  // not a console
  saved_code_page = GetConsoleOutputCP();
  if (SetConsoleOutputCP(CP_UTF8) == 0) {
    saved_code_page = 0;
    return;
  }
  std::atexit(console_end);
}

void console_end() {
  if (saved_code_page != 0) SetConsoleOutputCP(saved_code_page);
  saved_code_page = 0;
}
