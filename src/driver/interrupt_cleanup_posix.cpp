#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "driver/interrupt_cleanup.h"

namespace {

// Prepared before the file exists, so the handler only has to unlink it.
char armed_path[4096];
volatile sig_atomic_t armed = 0;
bool installed = false;

void on_signal(int signal_number) {
  if (armed) unlink(armed_path);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

}  // namespace

void arm_interrupt_cleanup(const char* path) {
  armed = 0;
  const size_t length = std::strlen(path);
  if (length >= sizeof armed_path) return;
  std::memcpy(armed_path, path, length + 1);
  armed = 1;
  if (!installed) {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (const int signal_number : {SIGINT, SIGTERM}) {
      // A signal the parent set to be ignored stays ignored.
      struct sigaction previous = {};
      sigaction(signal_number, nullptr, &previous);
      if (previous.sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
    }
    installed = true;
  }
}

void disarm_interrupt_cleanup() { armed = 0; }
