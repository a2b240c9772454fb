#include <csignal>
#include <cstdio>

#include "driver/console.h"
#include "driver/interrupt_cleanup.h"
#include "driver/utf8_windows.h"

namespace {

// Converted before the file exists, so the handler only has to remove it.
wchar_t armed_path[WIDE_PATH_CHARS];
volatile std::sig_atomic_t armed = 0;
bool installed = false;

void on_signal(int signal_number) {
  if (armed) _wremove(armed_path);
  console_end();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void arm_interrupt_cleanup(const char* path) {
  armed = 0;
  if (!utf8_to_wide(path, armed_path)) return;
  armed = 1;
  if (!installed) {
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    installed = true;
  }
}

void disarm_interrupt_cleanup() { armed = 0; }
