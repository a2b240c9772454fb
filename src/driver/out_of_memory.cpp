/*
 * Lets the first thread that runs out of memory report it and end the process, with two atomic
 * flags deciding which is first.
 */
#include "driver/out_of_memory.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "driver/exit_status.h"
#include "driver/terminal.h"
#include "platform/files.h"

using namespace loopcut;

namespace {

std::atomic<bool> said{false};
std::atomic<bool> ending{false};

}  // namespace

void say_out_of_memory() {
  if (!said.exchange(true)) print_failure("out of memory\n");
}

void end_out_of_memory() {
  if (ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  say_out_of_memory();
  remove_armed_files();
  // Runs no static destructors or exit handlers, since other threads may still be running.
  std::_Exit(EXIT_RUN_FAILED);
}
