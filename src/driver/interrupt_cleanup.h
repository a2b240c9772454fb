// Removes the temporary file of the track being written when SIGINT or
// SIGTERM ends the run; the process then ends as that signal would end it.
#pragma once

// From now until disarm_interrupt_cleanup, a SIGINT or SIGTERM first removes
// `path`. Copies the name; installs the handlers on first use.
void arm_interrupt_cleanup(const char* path);

// Stops removing the armed name on a signal.
void disarm_interrupt_cleanup();
