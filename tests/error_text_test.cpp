// The words of a failure's code: the system's own, and words that stay put
// however many other codes are read meanwhile, on any thread.
#include "core/loopcut_core.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using namespace loopcut;

namespace {

TEST(ErrorText, TheSystemsWordsThatStayPut) {
  struct words_case {
    int error;
    const char* words;
  };
  const words_case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ENOSPC, "No space left on device"},
      {EFBIG, "File too large"},
  };
  for (const words_case& c : cases) EXPECT_STREQ(error_text(c.error), c.words) << c.error;
  // Codes with no words of their own: strerror writes theirs into a buffer
  // that the next such call takes over.
  const char* first = error_text(200);
  const std::string kept = first;
  EXPECT_NE(kept, "");
  error_text(201);
  EXPECT_EQ(std::string(first), kept);
#ifndef __EMSCRIPTEN__  // the web build has no threads
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      for (int round = 0; round < 1000; ++round) error_text(202 + static_cast<int>(i));
      seen[i] = error_text(200);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& words : seen) EXPECT_EQ(words, kept);
#endif
  EXPECT_EQ(std::string(first), kept);
}

}  // namespace
