// Tests that need a reader program the project did not write (flac,
// metaflac, sndfile-info, ffmpeg, ...): skipped where one is missing, so that
// ctest's summary shows it, and failed instead under CI (the CI environment
// variable set), where every reader must be installed.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

// The programs of `names` that are not on the PATH, separated by blanks.
std::string missing_programs(std::initializer_list<const char*> names);

// Whether the tests run under CI.
bool running_under_ci();

// Whether the tests run as root, which some need: a child run as a user of
// its own (see child_process.h), so that permission bits bite; a tmpfs or a
// PID namespace of their own.
bool running_as_root();

// Skips a test that needs root, saying what for, or fails it under CI, which
// runs as root.
#define REQUIRE_ROOT(what)                                                        \
  do {                                                                            \
    if (!running_as_root()) {                                                     \
      if (running_under_ci()) FAIL() << "not root, and CI runs as root: " what;   \
      GTEST_SKIP() << "needs root: " what;                                        \
    }                                                                             \
  } while (false)

#define REQUIRE_PROGRAMS(...)                                                        \
  do {                                                                               \
    const std::string missing_ = missing_programs({__VA_ARGS__});                    \
    if (!missing_.empty()) {                                                         \
      if (running_under_ci()) FAIL() << "not installed, and CI needs it:" << missing_; \
      GTEST_SKIP() << "not installed:" << missing_;                                  \
    }                                                                                \
  } while (false)
