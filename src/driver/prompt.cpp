/*
 * Turns a typed line into program arguments and builds the help text for the prompt.
 * read_typed_options has split_typed_line cut the line into words, then tests each against the
 * help words and the format names. Both tests use a lower-cased copy, so a word that is neither
 * keeps its case, which matters because f10 and F10 are different options. The help text takes its
 * format names, pass limit and track count from the program's own tables and constants, and no
 * state is kept between calls.
 */
#include "driver/prompt.h"

#include <algorithm>

#include "core/loopcut_core.h"

using namespace loopcut;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lower_case(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    // Only ASCII letters change; the bytes of a UTF-8 name pass through as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool asks_for_help(const std::string& word) {
  constexpr const char* HELP_WORDS[] = {"help", "?", "/?", "-?", "-h", "--help"};
  const std::string lower = lower_case(word);
  return std::any_of(std::begin(HELP_WORDS), std::end(HELP_WORDS), [&](const char* help) { return lower == help; });
}

// The format a word names in any case, as --format= takes it; "" for none.
// A format this build left out counts, so that the checks say so.
std::string format_named(const std::string& word) {
  const std::string lower = lower_case(word);
  const bool named = find_format(lower.c_str()) != nullptr || format_left_out(lower.c_str()) != nullptr;
  return named ? lower : "";
}

// One row of the short list: what to type, padded to a column, then what it does.
std::string help_row(const std::string& typed, const std::string& what) {
  constexpr size_t COLUMN = 22;
  // "f10" gets 19 blanks to reach column 22; an entry of 22 characters or more still gets one, so
  // the two texts never touch.
  return "  " + typed + std::string(typed.size() < COLUMN ? COLUMN - typed.size() : 1, ' ') + what + "\n";
}

}  // namespace

std::vector<std::string> split_typed_line(std::string_view typed) {
  std::vector<std::string> words;
  size_t at = 0;
  for (;;) {
    while (at < typed.size() && is_blank(typed[at])) ++at;
    // Tested after the blanks are skipped, so blanks at the line's end add no empty word.
    if (at == typed.size()) return words;
    std::string word;
    bool quoted = false;
    while (at < typed.size() && (quoted || !is_blank(typed[at]))) {
      const char c = typed[at];
      if (c == '\\') {
        // find_first_not_of gives npos where the backslashes run to the line's end; the min turns
        // that into the line's length.
        const size_t run = std::min(typed.find_first_not_of('\\', at), typed.size()) - at;
        const bool before_quote = at + run < typed.size() && typed[at + run] == '"';
        word.append(before_quote ? run / 2 : run, '\\');
        at += run;
        // Three backslashes and a quote give one backslash and a plain quote. After an even run
        // the quote stays unread, and the next pass takes it as an opening or closing one.
        if (before_quote && run % 2 == 1) word += typed[at++];  // the quote itself
        continue;
      }
      if (c == '"') {
        if (quoted && at + 1 < typed.size() && typed[at + 1] == '"') {
          word += '"';
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
        continue;
      }
      word += c;
      ++at;
    }
    // A quote left open runs to the line's end, and "" alone still counts as an empty word.
    words.push_back(word);
  }
}

typed_options read_typed_options(std::string_view typed) {
  typed_options answer;
  for (const std::string& word : split_typed_line(typed)) {
    if (asks_for_help(word)) answer.help = true;
    const std::string format = format_named(word);
    answer.words.push_back(format.empty() ? word : "--format=" + format);
  }
  // Cleared only after the loop, since a help word may come after options.
  if (answer.help) answer.words.clear();
  return answer;
}

std::string prompt_help_text() {
  // The example format is one this build writes: the last that encodes.
  std::string names;
  std::string example = "wav";
  for (const output_format* format : output_formats()) {
    const format_facts facts = describe_format(*format);
    names += std::string(names.empty() ? "" : ", ") + facts.name + (names.empty() ? " (default)" : "");
    // Each encoding format replaces the one before; "wav" stays where none encodes.
    if (facts.encodes) example = facts.name;
  }
  return "Type options on one line, then Enter; Enter alone goes ahead. The commonest:\n" +
         help_row("3", "the loop 3 times in each file, 1 to " + std::to_string(MOST_PASSES) + " (default 2)") +
         help_row("f10", "fade out the last 10 s of the final pass, 0 to 30") +
         help_row("F10", "after the final pass, a 10 s tail faded out, 0 to 30") +
         help_row("P1", "fade curve: 0 exponential, 1 linear, 2 mean, 3 cosine") +
         help_row("T1-5", "tracks 1 to 5, T5 track 5 alone (default: all " + std::to_string(TRACK_COUNT) + ")") +
         help_row(example, "the format: " + names) +
         help_row("--loop-points", "mark the loop in each file, for players and games") +
         help_row("--replaygain", "measure each track's loudness and tag it") +
         help_row("--album=\"Game Music\"", "the album's name in every file's tags") +
         help_row("-o FOLDER", "write the files into FOLDER, made if missing") +
         help_row("--list", "write nothing: list the tracks and their files' sizes") +
         "For example: " + example + " 1 F10 --loop-points\n"
         "Every option: loopcut --help in a command prompt, or the manual.\n";
}
