// The Windows prompt's line: the input up to its first NUL is the line
// typed, what follows the arguments the program was given (split on NUL).
// The line is split into words, read (a format's name, a word asking for
// help) and read again after the given arguments by the command line and
// its checks, as the prompt does before it runs. The properties: the words
// are those of Windows' own rules, as a reader written here from them
// splits the line; each word quoted by those rules and the words joined
// split into the same words again; and the reading changes a word only into
// the --format= of a format it names.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/loopcut_core.h"
#include "driver/command_line.h"
#include "driver/prompt.h"
#include "fuzz_support.h"

using namespace loopcut;

namespace {

constexpr size_t MOST_ARGUMENTS = 16;

// Windows' rules for a program's command line after its name, character by
// character: blanks (space, tab) apart words outside quotes; a quote begins
// or ends a quoted stretch, and within one a doubled quote is a quote; a run
// of backslashes is itself unless a quote follows, when each pair gives one
// backslash and an odd one left makes the quote a quote of the word.
std::vector<std::string> windows_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  size_t backslashes = 0;
  for (size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : '\0';
    const bool end = i == line.size();
    if (c == '\\' && !end) {
      ++backslashes;
      in_word = true;
      continue;
    }
    if (c == '"' && !end) {
      word.append(backslashes / 2, '\\');
      const bool literal = backslashes % 2 == 1;
      backslashes = 0;
      in_word = true;
      if (literal) {
        word += '"';
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    word.append(backslashes, '\\');
    backslashes = 0;
    if (end || (!quoted && (c == ' ' || c == '\t'))) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      if (end) break;
      continue;
    }
    word += c;
    in_word = true;
  }
  return words;
}

// A word as it must be typed to arrive whole: in quotes, a quote as \", and
// the backslashes before a quote (or before the closing one) doubled.
std::string quoted_word(const std::string& word) {
  std::string typed = "\"";
  size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    typed.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    typed += c;
  }
  typed.append(2 * backslashes, '\\');
  return typed + "\"";
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool in_an_empty_folder = work_in_an_empty_folder();
  expect(in_an_empty_folder, "the empty folder to work in");
  fuzz_input in = {data, size};
  const std::string typed = take_text(in, size);
  std::vector<std::string> args = split_arguments(in.at, in.left, MOST_ARGUMENTS);
#ifdef _WIN32
  // The console and the command line give UTF-16, which the tool takes as UTF-8.
  if (!well_formed_utf8(typed) || !std::all_of(args.begin(), args.end(), well_formed_utf8)) return 0;
#endif
  const std::vector<std::string> words = split_typed_line(typed);
  expect(words == windows_words(typed), "the words are not Windows' words of: " + typed);
  std::string again;
  for (const std::string& word : words) again += (again.empty() ? "" : " ") + quoted_word(word);
  expect(split_typed_line(again) == words, "the words quoted split otherwise: " + again);

  const typed_options answer = read_typed_options(typed);
  if (answer.help) {
    expect(answer.words.empty(), "a line that asks for help runs nothing");
    return 0;
  }
  expect(answer.words.size() == words.size(), "the reading keeps every word");
  for (size_t i = 0; i < words.size(); ++i) {
    if (answer.words[i] == words[i]) continue;
    const std::string name = lower_ascii(words[i]);
    expect(answer.words[i] == "--format=" + name &&
               (find_format(name.c_str()) != nullptr || format_left_out(name.c_str()) != nullptr),
           "a word read as another that names no format: " + words[i]);
  }
  args.insert(args.end(), answer.words.begin(), answer.words.end());
  const std::vector<const char*> argv = argument_pointers(args);
  const command_line line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  const std::string refusal = !line.refusal.empty() ? line.refusal : validate_command_line(line);
  expect(refusal.empty() || refusal.back() == '\n', "a refusal is a whole line: " + refusal);
  return 0;
}
