#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

run_options parse(std::vector<std::string> args) {
  std::vector<const char*> argv = {"loopcut"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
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

TEST(ParseOptions, DefaultsAndEachOption) {
  const run_options none = parse({});
  EXPECT_EQ(none.repeat, 2);
  EXPECT_EQ(none.fade, 0);
  EXPECT_EQ(none.fade_pattern, 0);
  EXPECT_EQ(none.first_track, 0);
  EXPECT_EQ(none.last_track, 31);

  const run_options all = parse({"3", "f10", "P1", "T5"});
  EXPECT_EQ(all.repeat, 3);
  EXPECT_EQ(all.fade, 10);
  EXPECT_EQ(all.fade_pattern, 1);
  EXPECT_EQ(all.first_track, 5);
  EXPECT_EQ(all.last_track, 5);

  EXPECT_EQ(parse({"F5"}).fade, -5);
  EXPECT_EQ(parse({"f-5"}).fade, -5);  // a sign after the letter flips the mode
  EXPECT_EQ(parse({"F-5"}).fade, 5);
  EXPECT_EQ(parse({"F-2147483648"}).fade, INT32_MIN);  // negation wraps too
  EXPECT_EQ(parse({"p2"}).fade_pattern, 2);
  EXPECT_EQ(parse({"t7"}).last_track, 7);
  EXPECT_EQ(parse({"f"}).fade, 0);
  EXPECT_EQ(parse({"T"}).first_track, 0);
  EXPECT_EQ(parse({"T"}).last_track, 0);
  // Anything else is a repeat count, read from the whole argument.
  for (const char* other : {"x5", "-f5", "-h", "/?", "", "R3", "q"}) EXPECT_EQ(parse({other}).repeat, 0) << other;
  EXPECT_EQ(parse({"-3"}).repeat, -3);
}

TEST(ParseOptions, LaterArgumentsWin) {
  EXPECT_EQ(parse({"0", "5"}).repeat, 5);
  EXPECT_EQ(parse({"f5", "F3"}).fade, -3);
  EXPECT_EQ(parse({"F3", "f5"}).fade, 5);
  EXPECT_EQ(parse({"T3", "T4"}).first_track, 4);
  EXPECT_EQ(parse({"P9", "p1"}).fade_pattern, 1);
}

TEST(ValidateOptions, BoundsAndMessagesInOrder) {
  struct check_case {
    std::vector<std::string> args;
    const char* message;  // nullptr: accepted
  };
  const check_case cases[] = {
      {{}, nullptr},
      {{"1"}, nullptr},
      {{"10"}, nullptr},
      {{"0"}, "repeat must be 1-10\n"},
      {{"11"}, "repeat must be 1-10\n"},
      {{"4294967296"}, "repeat must be 1-10\n"},
      {{"4294967298"}, nullptr},
      {{"f30"}, nullptr},
      {{"F30"}, nullptr},
      {{"f31"}, "fade must be 0-30\n"},
      {{"F31"}, "fade must be 0-30\n"},
      {{"P3"}, nullptr},
      {{"P4"}, "fade pattern must be 0-3\n"},
      {{"P-1"}, "fade pattern must be 0-3\n"},
      {{"T1"}, nullptr},
      {{"T31"}, nullptr},
      {{"T32"}, "track number must be 1-31\n"},
      {{"T-1"}, "track number must be 1-31\n"},
      {{"T0"}, "track number must be 1-31\n"},
      {{"T"}, "track number must be 1-31\n"},
      {{"0", "f99", "P9", "T99"}, "repeat must be 1-10\n"},
      {{"f99", "P9", "T99"}, "fade must be 0-30\n"},
      {{"P9", "T99"}, "fade pattern must be 0-3\n"},
      {{"0", "5"}, nullptr},
  };
  for (const check_case& c : cases) {
    const run_options options = parse(c.args);
    testing::internal::CaptureStdout();
    const bool accepted = validate_options(options);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::string joined;
    for (const std::string& arg : c.args) joined += "'" + arg + "' ";
    EXPECT_EQ(accepted, c.message == nullptr) << joined;
    EXPECT_EQ(printed, c.message == nullptr ? "" : c.message) << joined;
  }
}

}  // namespace
