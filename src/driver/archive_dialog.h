// Choosing the archive in the system's Open dialog, for a run started by a
// double-click, which has no archive given and none in its folder.
#pragma once

#include <string>

// On Windows: shows the system's Open dialog, titled "Choose the game's
// music.dat", its filter music.dat and then all files, starting in the
// program's own folder, and waits for the user. Returns true with the chosen
// file's whole path (UTF-8) in `*path`; false when it was cancelled or could
// not be shown. Elsewhere there is no such dialog: false.
//
// For the tests alone: where the environment variable
// LOOPCUT_TEST_OPEN_DIALOG_ANSWER is set, no dialog is shown and its value is
// the answer, a path to choose, or empty for Cancel. Only the tests under
// Wine set it, where no one could answer a real dialog; nothing else reads it.
bool choose_archive_in_dialog(std::string* path);
