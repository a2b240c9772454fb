#include "driver/archive_dialog.h"

#include <windows.h>

#include <commdlg.h>

#include <vector>

#include "driver/console.h"

namespace {

// Test-only: the answer that the tests under Wine give in place of a user
// (archive_dialog.h). False where the variable is not set, else true with its
// value, which may be empty.
bool test_answer(std::wstring* answer) {
  const wchar_t* const name = L"LOOPCUT_TEST_OPEN_DIALOG_ANSWER";
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);  // with room for its end
  if (size == 0) return false;
  answer->assign(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, answer->data(), size);
  answer->resize(length < size ? length : 0);
  return true;
}

// The folder of the program's own file, or "" where it cannot be had.
std::wstring program_folder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    if (length < path.size()) {
      const std::wstring whole(path.data(), length);
      const size_t separator = whole.find_last_of(L"\\/");
      return separator == std::wstring::npos ? L"" : whole.substr(0, separator);
    }
    if (path.size() >= 32768) return L"";  // longer than any path Windows has
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool choose_archive_in_dialog(std::string* path) {
  std::wstring answer;
  if (test_answer(&answer)) {
    *path = utf8_from_wide(answer.c_str());
    return !path->empty();
  }
  // Room for the longest path Windows takes; one longer fails the dialog,
  // which then counts as cancelled.
  std::vector<wchar_t> chosen(32768, L'\0');
  const std::wstring folder = program_folder();
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = GetConsoleWindow();  // in front of the console, which waits behind it
  dialog.lpstrFilter = L"music.dat\0music.dat\0All files (*.*)\0*.*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(chosen.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = L"Choose the game's music.dat";
  // The current folder stays the one the program started in.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (GetOpenFileNameW(&dialog) == 0) return false;
  *path = utf8_from_wide(chosen.data());
  return !path->empty();
}
