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

#define REQUIRE_PROGRAMS(...)                                                        \
  do {                                                                               \
    const std::string missing_ = missing_programs({__VA_ARGS__});                    \
    if (!missing_.empty()) {                                                         \
      if (running_under_ci()) FAIL() << "not installed, and CI needs it:" << missing_; \
      GTEST_SKIP() << "not installed:" << missing_;                                  \
    }                                                                                \
  } while (false)
