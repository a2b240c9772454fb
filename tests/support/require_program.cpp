/*
 * Asks the shell about each named program and gathers the missing ones, so that a single message
 * naming them all skips the running test or, under CI, fails it.
 */
#include "require_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

bool on_path(const char* name) {
  return std::system(("command -v '" + std::string(name) + "' >/dev/null").c_str()) == 0;
}

}  // namespace

bool require_programs(std::initializer_list<const char*> names) {
  std::string missing;
  for (const char* name : names) {
    if (!on_path(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  }
  if (missing.empty()) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && *ci != '\0') {
    // ADD_FAILURE records the failure without returning, so control still reaches the return that
    // tells the caller to stop.
    ADD_FAILURE() << "not installed, and CI needs every reader: " << missing;
  } else {
    // GTEST_SKIP returns from the function it is written in.
    [&] { GTEST_SKIP() << "not installed: " << missing; }();
  }
  return false;
}
