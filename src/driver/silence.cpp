/*
 * Prints one warning line, naming the archive, through the shared line printing.
 */
#include "driver/silence.h"

#include "driver/terminal.h"

void warn_of_silent_archive(const char* archive_name) {
  print_line("warning: %s holds only silence where the tracks lie: probably not the game's music\n", archive_name);
}
