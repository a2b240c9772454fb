#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refusal_cases.h"

using namespace loopcut;

namespace {

run_options parse(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = argv_for(args);
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

TEST(ReadNumber, FollowsAtolWithWrapAround) {
  struct number_case {
    const char* text;
    int32_t value;
  };
  const number_case cases[] = {
      {"5", 5},
      {"+5", 5},
      {" 5", 5},
      {"\t\n\v\f\r 7", 7},
      {"5x", 5},
      {"12abc34", 12},
      {"-3", -3},
      {"- 3", 0},  // a blank after the sign stops the reading
      {"+-3", 0},
      {"", 0},
      {"x5", 0},
      {"\xA0" "5", 0},  // bytes of 0x80 and above are not white space
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967296", 0},
      {"4294967298", 2},
      {"-4294967298", -2},
      {"99999999999999999999", static_cast<int32_t>(1661992959u)},  // 10^20 - 1 mod 2^32
      {"00000000000000000000000010", 10},
  };
  for (const number_case& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseOptions, EachArgumentSetsItsField) {
  struct parse_case {
    std::vector<std::string> args;
    run_options options;  // repeat, fade, pattern, first track, last track
  };
  const parse_case cases[] = {
      {{}, {2, 0, 0, 0, 31}},
      {{"3", "f10", "P1", "T5"}, {3, 10, 1, 5, 5}},
      {{"F5"}, {2, -5, 0, 0, 31}},
      {{"f-5"}, {2, -5, 0, 0, 31}},  // a sign after the letter flips the mode
      {{"F-5"}, {2, 5, 0, 0, 31}},
      {{"F-2147483648"}, {2, INT32_MIN, 0, 0, 31}},  // negation wraps too
      {{"p2"}, {2, 0, 2, 0, 31}},
      {{"t7"}, {2, 0, 0, 7, 7}},
      {{"T3-7"}, {2, 0, 0, 3, 7}},
      {{"t5-5"}, {2, 0, 0, 5, 5}},
      {{"T3-"}, {2, 0, 0, 3, 3}},  // no number after the dash: track 3 alone, as before
      {{"T3-x"}, {2, 0, 0, 3, 3}},
      {{"T1-5x"}, {2, 0, 0, 1, 5}},
      {{"f"}, {2, 0, 0, 0, 31}},
      {{"T"}, {2, 0, 0, 0, 0}},
      // Anything else is a repeat count, read from the whole argument.
      {{"x5"}, {0, 0, 0, 0, 31}},
      {{""}, {0, 0, 0, 0, 31}},
      {{"R3"}, {0, 0, 0, 0, 31}},
      {{"-3"}, {-3, 0, 0, 0, 31}},
      {{"+4"}, {4, 0, 0, 0, 31}},
      {{"- 3"}, {0, 0, 0, 0, 31}},
      // Later arguments win.
      {{"0", "5"}, {5, 0, 0, 0, 31}},
      {{"f5", "F3"}, {2, -3, 0, 0, 31}},
      {{"F3", "f5"}, {2, 5, 0, 0, 31}},
      {{"T3", "T4"}, {2, 0, 0, 4, 4}},
      {{"P9", "p1"}, {2, 0, 1, 0, 31}},
  };
  for (const parse_case& c : cases) {
    const run_options got = parse(c.args);
    const run_options& want = c.options;
    SCOPED_TRACE(quoted(c.args));
    EXPECT_EQ(got.repeat, want.repeat);
    EXPECT_EQ(got.fade, want.fade);
    EXPECT_EQ(got.fade_pattern, want.fade_pattern);
    EXPECT_EQ(got.first_track, want.first_track);
    EXPECT_EQ(got.last_track, want.last_track);
  }
}

// The checks' order decides which one message a bad command line gets.
TEST(ValidateOptions, RefusesWithOneMessageInOrder) {
  for (const refusal_case& c : REFUSAL_CASES) {
    EXPECT_EQ(validate_options(parse(c.args)), c.message) << quoted(c.args);
  }
}

TEST(ValidateOptions, AcceptsTheBounds) {
  const std::vector<std::string> accepted[] = {{},     {"1"},    {"10"},   {"4294967298"}, {"f30"},   {"F30"},
                                               {"P3"}, {"P0"},   {"T1"},   {"T31"},        {"0", "5"}, {"T1-31"},
                                               {"T7-7"}, {"T30-31"}};
  for (const std::vector<std::string>& args : accepted) {
    EXPECT_EQ(validate_options(parse(args)), "") << quoted(args);
  }
}

}  // namespace
