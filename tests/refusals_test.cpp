// The checks' refusals as data: every refusal a line holds, in the order
// the command line checks, each with its code, its setting and the values a
// front end words it from; the words of the first stay the command line's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "formats/format_table.h"
#include "refusal_cases.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

command_line parse(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = argv_for(args);
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// What a test expects of one refusal; the fields it leaves at their
// defaults are expected at theirs.
struct expected_refusal {
  refusal_code code;
  setting_id setting;
  const char* option = nullptr;
  int64_t value = 0;
  int64_t least = 0;
  int64_t most = 0;
  int32_t place = -1;
  const char* name = "";
  const char* detail = "";
  setting_id other = setting_id::none;
  const char* other_option = nullptr;
};

std::string text_or_null(const char* text) { return text != nullptr ? text : "(null)"; }

void expect_refusals(const std::vector<refusal>& got, const std::vector<expected_refusal>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("refusal " + std::to_string(i) + ": " + refusal_text(got[i]));
    EXPECT_EQ(got[i].code, want[i].code);
    EXPECT_EQ(got[i].setting, want[i].setting);
    EXPECT_EQ(text_or_null(got[i].option), text_or_null(want[i].option));
    EXPECT_EQ(got[i].value, want[i].value);
    EXPECT_EQ(got[i].least, want[i].least);
    EXPECT_EQ(got[i].most, want[i].most);
    EXPECT_EQ(got[i].place, want[i].place);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].detail, want[i].detail);
    EXPECT_EQ(got[i].other, want[i].other);
    EXPECT_EQ(text_or_null(got[i].other_option), text_or_null(want[i].other_option));
  }
}

TEST(Refusals, EveryRefusalOfTheRunsSettingsInTheCommandLinesOrder) {
  struct line_case {
    std::vector<std::string> args;
    std::vector<expected_refusal> refusals;
  };
  const line_case cases[] = {
      {{}, {}},
      {{"0", "f99", "P9", "T99"},
       {{refusal_code::out_of_range, setting_id::repeat, nullptr, 0, 1, 10},
        {refusal_code::out_of_range, setting_id::fade, nullptr, 99, 0, 30},
        {refusal_code::out_of_range, setting_id::fade_pattern, nullptr, 9, 0, 3},
        {refusal_code::out_of_range, setting_id::track, nullptr, 99, 1, 31}}},
      {{"F31", "T30-32"},
       {{refusal_code::out_of_range, setting_id::fade, nullptr, -31, 0, 30},
        {refusal_code::out_of_range, setting_id::track, nullptr, 32, 1, 31}}},
      {{"T7-3"}, {{refusal_code::backwards, setting_id::track, nullptr, 7, 1, 31}}},
      // Tags: one loopcut writes, and one that a named option sets, each named.
      {{"--tag=title=x", "--comment=c", "--tag=Comment=y"},
       {{refusal_code::own_tag, setting_id::tag, nullptr, 0, 0, 0, 0, "TITLE", "the track's title"},
        {refusal_code::tag_of_option, setting_id::tag, nullptr, 0, 0, 0, 2, "COMMENT", "comment"}}},
      {{"--split", "F5", "--length=3:00", "--replaygain", "--format=raw"},
       {{refusal_code::not_for_format, setting_id::replaygain},
        {refusal_code::not_with, setting_id::split, nullptr, 0, 0, 0, -1, "", "", setting_id::fade},
        {refusal_code::not_with, setting_id::split, nullptr, 0, 0, 0, -1, "", "", setting_id::length}}},
      {{"--format=raw", "--cover=a.png", "--loop-points", "--artist=A"},
       {{refusal_code::not_for_format, setting_id::cover},
        {refusal_code::tag_not_held, setting_id::tag, nullptr, 0, 0, 0, 0, "ARTIST"},
        {refusal_code::not_for_format, setting_id::loop_points}}},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(quoted(c.args));
    const command_line line = parse(c.args);
    ASSERT_EQ(line.refusal, "");
    const std::vector<refusal> refusals = check_output(line.options, line.output);
    expect_refusals(refusals, c.refusals);
    // The command line's one message is the first refusal's.
    EXPECT_EQ(validate_command_line(line), c.refusals.empty() ? "" : refusal_text(refusals.front()) + "\n");
  }
}

#if LOOPCUT_HAS_VORBIS && LOOPCUT_HAS_MP3
// The settings of the format's row by its option, with their bounds and,
// where a setting lists its values, those; two that go one at a time.
TEST(Refusals, EncoderSettingsNamedByTheirRowsOption) {
  const std::vector<refusal> range = check_output(parse({"--format=mp3", "--quality=12", "--bitrate=100"}).options,
                                                  parse({"--format=mp3", "--quality=12", "--bitrate=100"}).output);
  expect_refusals(range, {{refusal_code::out_of_range, setting_id::encoder, "quality", 12, 0, 9},
                          {refusal_code::not_listed, setting_id::encoder, "bitrate", 100, 64, 320},
                          {refusal_code::one_at_a_time, setting_id::encoder, "quality", 0, 0, 0, -1, "", "",
                           setting_id::encoder, "bitrate"}});
  ASSERT_EQ(range[1].listed.size(), 10u);
  EXPECT_EQ(range[1].listed.front(), 64);
  EXPECT_EQ(range[1].listed.back(), 320);
  EXPECT_EQ(range[0].format, find_format("mp3"));
  const command_line ogg = parse({"--format=ogg", "--quality=11", "--bitrate=96", "--flac-level=9"});
  expect_refusals(check_output(ogg.options, ogg.output),
                  {{refusal_code::not_for_format, setting_id::encoder, "flac-level"},
                   {refusal_code::out_of_range, setting_id::encoder, "quality", 11, -1, 10},
                   {refusal_code::not_for_format, setting_id::encoder, "bitrate"}});
  EXPECT_EQ(refusal_setting_name(setting_id::encoder, "bitrate"), std::string("bitrate"));
  EXPECT_EQ(refusal_setting_name(setting_id::fade_pattern, nullptr), std::string("fade_pattern"));
}
#endif

// What a front end gives one at a time: a tag, a tag's own option, the
// format's name, the cover; refused as data, worded as the command line words
// them.
TEST(Refusals, GivenValuesRefusedAsData) {
  output_options output;
  EXPECT_TRUE(add_tag(output, "key=v").empty());
  EXPECT_TRUE(set_tag_option(output, TAG_OPTIONS[0], "first").empty());
  EXPECT_TRUE(set_tag_option(output, TAG_OPTIONS[0], "second").empty());
  ASSERT_EQ(output.tags.size(), 2u);
  EXPECT_EQ(output.tags[0].name, "KEY");
  EXPECT_EQ(output.tags[1].value, "second");  // a later one of the option replaces the value

  const std::vector<refusal> no_key = add_tag(output, "=v");
  expect_refusals(no_key, {{refusal_code::not_key_value, setting_id::tag, nullptr, 0, 0, 0, -1, "=v"}});
  EXPECT_EQ(refusal_text(no_key[0]), "option --tag needs KEY=VALUE, KEY printable ASCII without '=': =v");
  const std::vector<refusal> bad_text = add_tag(output, "genre=\xC0\xAF");
  expect_refusals(bad_text, {{refusal_code::not_utf8, setting_id::tag, nullptr, 0, 0, 0, -1, "GENRE"}});
  EXPECT_EQ(refusal_text(bad_text[0]), "tag GENRE is not UTF-8 text");
  const std::vector<refusal> bad_option = set_tag_option(output, TAG_OPTIONS[5], "x\xED\xA0\x80y");  // a surrogate
  ASSERT_EQ(bad_option.size(), 1u);
  EXPECT_EQ(bad_option[0].tag_option, std::string("comment"));
  EXPECT_EQ(refusal_text(bad_option[0]), "option --comment is not UTF-8 text");
  EXPECT_EQ(output.tags.size(), 2u);  // nothing refused was taken

  const output_format* format = &WAV_FORMAT;
  expect_refusals(choose_format("aiff", &format), {{refusal_code::unknown_format, setting_id::format, nullptr, 0, 0, 0,
                                                    -1, "aiff"}});
  EXPECT_EQ(format, &WAV_FORMAT);
  EXPECT_TRUE(choose_format("RAW", &format).empty());
  EXPECT_EQ(format, &RAW_FORMAT);

  const std::vector<refusal> huge = check_cover_size(int64_t{1} << 31, "big.png");
  expect_refusals(huge, {{refusal_code::cover_too_large, setting_id::cover, nullptr, int64_t{1} << 31, 0, 16776191,
                          -1, "big.png"}});
  EXPECT_EQ(refusal_text(huge[0]), "cannot use big.png as the cover: it is too large: 2147483648 bytes, at most 16776191");
  cover_handle cover;
  const std::vector<refusal> text = take_cover({'t', 'e', 'x', 't'}, "a.png", &cover);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].code, refusal_code::cover_not_picture);
  std::vector<unsigned char> header_alone = test_png(2, 2, 8, 2, 0);
  header_alone.resize(33);  // the signature and IHDR, no IDAT, no IEND
  const std::vector<refusal> damaged = take_cover(header_alone, "b.png", &cover);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].code, refusal_code::cover_damaged);
  EXPECT_EQ(refusal_text(damaged[0]), "cannot use b.png as the cover: it has no PNG image data (IDAT chunk)");
  EXPECT_TRUE(take_cover(test_png(2, 2, 8, 2, 0), "c.png", &cover).empty());
}

// A stream with no end has no header to hold anything but the samples.
TEST(Refusals, AnEndlessStreamsRefusals) {
  const command_line line = parse({"T1", "--stdout", "--endless", "F5", "--album=A", "--replaygain"});
  expect_refusals(check_endless(line.options, line.output),
                  {{refusal_code::not_with, setting_id::endless, nullptr, 0, 0, 0, -1, "", "", setting_id::fade},
                   {refusal_code::not_with, setting_id::endless, nullptr, 0, 0, 0, -1, "", "", setting_id::tag},
                   {refusal_code::not_with, setting_id::endless, nullptr, 0, 0, 0, -1, "", "",
                    setting_id::replaygain}});
  EXPECT_TRUE(check_endless(parse({"T1", "--stdout", "--endless"}).options, parse({"T1"}).output).empty());
}

}  // namespace
