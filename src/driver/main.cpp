#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "driver/archive_dialog.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/exit_status.h"
#include "driver/listing.h"
#include "driver/out_of_memory.h"
#include "driver/prompt.h"
#include "driver/run.h"
#include "driver/terminal.h"
#include "platform/files.h"

namespace {

// Memory that cannot be had ends the run at once, from whichever thread asked
// for it: one line, the temporary files removed, the run's failure status.
void out_of_memory() { end_out_of_memory(); }

command_line parse_arguments(const std::vector<std::string>& args) {
  std::vector<const char*> pointers = {"loopcut"};
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  return parse_command_line(static_cast<int>(pointers.size()), pointers.data());
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The folder the files go into, whole, since a program started from Explorer
// has a current folder its user did not choose.
std::string destination_folder(const command_line& line) {
  std::string dir = line.output_dir;
  if (line.output_beside_archive) dir.pop_back();  // the separator that the files' paths carry
  std::error_code error;
  const std::filesystem::path path =
      dir.empty() ? std::filesystem::current_path(error)
                  : std::filesystem::absolute(std::filesystem::path(std::u8string(dir.begin(), dir.end())), error);
  return error ? dir : utf8_text(path.lexically_normal());
}

// The message of a command line that cannot run as it is, refused as it was
// read or by the checks; "" for one that can.
std::string refusal_of(const command_line& line) {
  return !line.refusal.empty() ? line.refusal : validate_command_line(line);
}

// Whether the run would read music.dat in the current folder, none being
// given, and there is none: what a double-click in another folder meets.
bool no_archive_found(const command_line& line) {
  if (line.output_beside_archive || line.archive_missing || line.archive != loopcut::ARCHIVE_NAME) return false;
  std::error_code error;
  return std::filesystem::status(loopcut::ARCHIVE_NAME, error).type() == std::filesystem::file_type::not_found;
}

// With no archive found, the Open dialog chooses one, which is then read as a
// dropped archive is (its files beside it); false, after a hint, for none.
bool choose_the_archive(std::vector<std::string>& args, command_line& line) {
  std::string chosen;
  if (choose_archive_in_dialog(&chosen)) {
    args.push_back(chosen);
    line = parse_arguments(args);
    return true;
  }
  print_failure("%s not found.\n", line.archive.c_str());
  print_line("Drop the game's music.dat on loopcut.exe, or start it again and choose it.\n");
  return false;
}

// Asks for a line of options until one can run, read after the given ones,
// or Enter goes ahead: a line that asks for help gets the short list, and one
// that the checks refuse their message, then the question again.
void take_typed_options(std::vector<std::string>& args, command_line& line) {
  std::string typed;
  while (ask_for_options(&typed)) {
    const typed_options answer = read_typed_options(typed);
    if (answer.help) {
      print_line("%s", prompt_help_text().c_str());
      continue;
    }
    if (answer.words.empty()) return;
    std::vector<std::string> more = args;
    more.insert(more.end(), answer.words.begin(), answer.words.end());
    const command_line typed_line = parse_arguments(more);
    const std::string refusal = refusal_of(typed_line);
    if (refusal.empty()) {
      args = more;
      line = typed_line;
      return;
    }
    print_line("%s", refusal.c_str());
  }
}

// A double-click or a drop gives its user no command line to type options
// on: before a run that writes files, the console of its own chooses the
// archive where none was found, shows what the run will do and takes a line
// of options. False where no archive was chosen: the run ends there, as one
// whose archive is missing.
bool ask_on_a_console_of_its_own(std::vector<std::string>& args, command_line& line) {
  if (line.action != run_action::write_files || line.to_stdout || !console_of_its_own()) return true;
  if (!refusal_of(line).empty()) return true;  // refused as it is, whatever may follow
  // Before the summary, which is then of the chosen archive's run.
  if (no_archive_found(line) && !choose_the_archive(args, line)) return false;
  print_line("Writing into %s\n", destination_folder(line).c_str());
  print_summary_line(line);
  take_typed_options(args, line);
  return true;
}

// Runs what the arguments ask for and returns the exit status. `*whole` names
// the output that is the whole result (the listing, the usage text, the
// version), for its writes to be checked; nullptr for a run, which goes on
// without its console.
int run_arguments(std::vector<std::string> args, const char** whole) {
  command_line line = parse_arguments(args);
  if (!ask_on_a_console_of_its_own(args, line)) return EXIT_RUN_FAILED;
  switch (line.action) {
    case run_action::show_help:
      *whole = "the usage text";
      print_help();
      return EXIT_DONE;
    case run_action::show_version:
      *whole = "the version";
      print_line("loopcut %s\n", LOOPCUT_VERSION);
      return EXIT_DONE;
    default:
      break;
  }
  // Where standard output is to carry a file, every line goes to standard error.
  if (line.to_stdout && line.action == run_action::write_files) console_to_standard_error();
  const std::string refusal = refusal_of(line);
  if (!refusal.empty()) {
    print_failure("%s", refusal.c_str());
    return EXIT_REFUSED;
  }
  if (line.archive_missing) {
    // A path the user typed or dropped: another archive must not stand in for it.
    print_failure("cannot read %s: %s\n", line.archive.c_str(), loopcut::error_text(ENOENT));
    return EXIT_RUN_FAILED;
  }
  if (line.action == run_action::list_tracks) {
    *whole = "the listing";
    return list_tracks(line);
  }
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
  const char* whole = nullptr;
  int status = run_arguments(program_arguments(argc, argv), &whole);
  console_end();
  // The listing, the usage text and the version are the whole result: one
  // that did not arrive is a failure, unlike a run's report on its files.
  if (whole != nullptr && status == EXIT_DONE && !output_arrived(whole)) status = EXIT_RUN_FAILED;
  return status;
}
