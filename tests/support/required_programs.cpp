/*
 * Gives REQUIRE_PROGRAMS and REQUIRE_ROOT the facts on which they skip or fail a test.
 */
#include "required_programs.h"

#include <unistd.h>

#include <cstdlib>

std::string missing_programs(std::initializer_list<const char*> names) {
  std::string missing;
  for (const char* name : names) {
    if (std::system((std::string("command -v '") + name + "' >/dev/null 2>&1").c_str()) != 0) {
      // Each name brings its own leading blank, which is why the macro's messages end at the
      // colon.
      missing += std::string(" ") + name;
    }
  }
  return missing;
}

bool running_as_root() { return geteuid() == 0; }

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}
