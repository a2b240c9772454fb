// The reading of a line typed at the options prompt: its words, format
// names and help, and the short list it shows.
#include "driver/prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "refusal_cases.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace loopcut;

namespace {

command_line parse(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = argv_for(args);
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

#ifdef _WIN32
// How Windows itself splits the same words after a program's name.
std::vector<std::string> split_by_windows(const std::string& typed) {
  const std::string line = "loopcut " + typed;
  std::wstring wide(line.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(),
                                                      static_cast<int>(wide.size())) - 1));
  int count = 0;
  wchar_t** words = CommandLineToArgvW(wide.c_str(), &count);
  std::vector<std::string> split;
  for (int i = 1; words != nullptr && i < count; ++i) {
    std::string word(4 * wcslen(words[i]) + 1, '\0');
    word.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, words[i], -1, word.data(), static_cast<int>(word.size()), nullptr, nullptr) - 1));
    split.push_back(word);
  }
  LocalFree(words);
  return split;
}
#endif

// Blanks apart, quotes around blanks, backslashes as Windows reads them; on
// Windows, also as CommandLineToArgvW splits them.
TEST(Prompt, SplitsALineAsWindowsSplitsACommandLine) {
  const struct {
    std::string typed;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"mp3 1  F10\t--loop-points ", {"mp3", "1", "F10", "--loop-points"}},
      {"--album=\"Game Music\" T5", {"--album=Game Music", "T5"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"\"\" x", {"", "x"}},
      {"\"no end to it", {"no end to it"}},
      {"-o D:\\Game\\out\\", {"-o", "D:\\Game\\out\\"}},  // backslashes alone are themselves
      {"a\\\"b", {"a\"b"}},                               // 1 before a quote: the quote itself
      {"a\\\\\"b c\"", {"a\\b c"}},                       // 2: one, and the quote counts
      {"a\\\\\\\"b", {"a\\\"b"}},                         // 3: one, and the quote itself
      {"-o \"D:\\My Music\\\" 1", {"-o", "D:\\My Music\" 1"}},  // the quote escaped, as Windows has it
      {"--album=\"say \"\"hi\"\"\"", {"--album=say \"hi\""}},
      {"-o \"出力 曲\" T2", {"-o", "出力 曲", "T2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_typed_line(c.typed), c.words) << c.typed;
#ifdef _WIN32
    EXPECT_EQ(split_by_windows(c.typed), c.words) << "CommandLineToArgvW: " << c.typed;
#endif
  }
}

// A format's name alone, in any case, stands for --format=; the help words
// ask for the short list whatever else the line holds.
TEST(Prompt, ReadsFormatNamesAndHelpWords) {
  const struct {
    std::string typed;
    bool help;
    std::vector<std::string> words;
  } cases[] = {
      {"", false, {}},
      {"mp3", false, {"--format=mp3"}},
      {"FLAC 1 F10", false, {"--format=flac", "1", "F10"}},
      {"Ogg --album=\"Opus Music\"", false, {"--format=ogg", "--album=Opus Music"}},
      {"wav raw OPUS", false, {"--format=wav", "--format=raw", "--format=opus"}},
      {"--format=mp3 mp3x \"mp3 \" mp", false, {"--format=mp3", "mp3x", "mp3 ", "mp"}},
      {"help", true, {}},
      {"HeLp", true, {}},
      {"?", true, {}},
      {"/?", true, {}},
      {"-?", true, {}},
      {"-h", true, {}},
      {"--HELP", true, {}},
      {"mp3 help T5", true, {}},
      {"helpful -help --help=1", false, {"helpful", "-help", "--help=1"}},
  };
  for (const auto& c : cases) {
    const typed_options answer = read_typed_options(c.typed);
    EXPECT_EQ(answer.help, c.help) << c.typed;
    EXPECT_EQ(answer.words, c.words) << c.typed;
  }
}

// Each format of the build, typed in capitals, is the format the run writes;
// the command line's own reading says so, not this file.
TEST(Prompt, AFormatNameTypedInAnyCaseChoosesThatFormat) {
  for (const output_format* format : output_formats()) {
    std::string shouted = describe_format(*format).name;
    for (char& c : shouted) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const command_line line = parse(read_typed_options(shouted).words);
    EXPECT_EQ(line.refusal, "") << shouted;
    EXPECT_EQ(line.output.format, format) << shouted;
  }
}

// One screen: at most 20 lines, each shorter than the console's 80 columns;
// every format of the build named; and what each row and the example tell
// the user to type is taken by the command line and passes its checks.
TEST(Prompt, TheShortListFitsAScreenAndEveryLineItShowsIsTaken) {
  const std::string help = prompt_help_text();
  ASSERT_FALSE(help.empty());
  EXPECT_EQ(help.back(), '\n');
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < help.size(); at = end + 1) {
    end = help.find('\n', at);
    lines.push_back(help.substr(at, end - at));
  }
  EXPECT_LE(lines.size(), 20u);
  for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
  for (const output_format* format : output_formats()) {
    EXPECT_NE(help.find(describe_format(*format).name), std::string::npos) << describe_format(*format).name;
  }
  std::vector<std::string> typed;
  for (const std::string& line : lines) {
    if (line.starts_with("  ")) typed.push_back(line.substr(2, line.find("  ", 2) - 2));  // the row's first column
    if (line.starts_with("For example: ")) typed.push_back(line.substr(13));
  }
  EXPECT_GE(typed.size(), 8u);
  for (const std::string& words : typed) {
    const typed_options answer = read_typed_options(words);
    ASSERT_FALSE(answer.words.empty()) << words;
    const command_line line = parse(answer.words);
    EXPECT_EQ(line.refusal, "") << words;
    EXPECT_EQ(validate_command_line(line), "") << words;
  }
}

}  // namespace
