// The archive as a run opens it and checks it against the plan, before any
// file is created: missing or unreadable, too short for the tracks, or the
// very file that an output would replace.
#pragma once

#include "driver/command_line.h"
#include "driver/run_plan.h"
#include "platform/files.h"

// Opens the archive, or says why not: missing, or there but unreadable.
bool open_archive(const char* path, input_file* archive);

// Whether the archive serves the planned run: long enough for the furthest
// byte its tracks read, and neither a file the run would replace nor, where
// the file goes to standard output, standard output itself. Says why not.
bool archive_fits_plan(input_file archive, const command_line& line, const run_plan& plan);
