#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/listing.h"
#include "driver/run.h"
#include "platform/files.h"

#ifdef _WIN32
#include <windows.h>

// The narrow arguments of a Windows program are in the ANSI code page, which
// cannot hold every folder name: take the wide ones and make them UTF-8, the
// form every name has inside the tool.
namespace {

std::vector<std::string> utf8_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide != nullptr && i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    arg.resize(arg.size() - 1);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

}  // namespace
#endif

namespace {

// Memory that cannot be had ends the run at once, from whichever thread asked
// for it: one line, the temporary files removed, the run's failure status.
void out_of_memory() {
  print_line("out of memory\n");
  remove_armed_files();
  std::_Exit(EXIT_RUN_FAILED);
}

int run_command_line(int argc, char** argv) {
  const command_line line = parse_command_line(argc, argv);
  switch (line.action) {
    case run_action::show_help:
      print_help();
      return EXIT_DONE;
    case run_action::show_version:
      print_line("loopcut %s\n", LOOPCUT_VERSION);
      return EXIT_DONE;
    default:
      break;
  }
  // Where standard output is to carry a file, every line goes to standard error.
  if (line.to_stdout && line.action == run_action::write_files) console_to_standard_error();
  const std::string refusal = !line.refusal.empty() ? line.refusal : validate_command_line(line);
  if (!refusal.empty()) {
    print_line("%s", refusal.c_str());
    return EXIT_REFUSED;
  }
  if (line.action == run_action::list_tracks) return list_tracks(line);
  if (line.output_beside_archive) {
    // Shown without the separator the folder's name carries for the paths.
    const std::string& dir = line.output_dir;
    print_line("Writing into %.*s\n", static_cast<int>(dir.size() - 1), dir.c_str());
  }
  return run_tracks(line);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  console_begin();
#ifdef _WIN32
  const std::vector<std::string> args = utf8_arguments();
  std::vector<const char*> arg_pointers;
  for (const std::string& arg : args) arg_pointers.push_back(arg.c_str());
  if (!arg_pointers.empty()) {
    argc = static_cast<int>(arg_pointers.size());
    argv = const_cast<char**>(arg_pointers.data());
  }
#endif
  const int status = run_command_line(argc, argv);
  console_end();
  return status;
}
