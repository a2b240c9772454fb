#include "driver/console.h"

// A POSIX terminal takes the UTF-8 names as they are.
void console_begin() {}

void console_end() {}
