#include "driver/archive_dialog.h"

// No console of its own here (console_of_its_own), so nothing asks for one.
bool choose_archive_in_dialog(std::string*) { return false; }
