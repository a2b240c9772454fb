// The process's exit statuses.
#pragma once

constexpr int EXIT_DONE = 0;          // every selected track was written
constexpr int EXIT_RUN_FAILED = 1;    // the archive or a file failed; earlier tracks stay complete
constexpr int EXIT_REFUSED = 2;       // the command line was refused; nothing was touched
