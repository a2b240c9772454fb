/*
 * Reads JSON by recursive descent: read_value looks at the first character, then hands over to the
 * string, number or word reader, or calls itself for each item or member. They all move one shared
 * cursor, json_text, forward and never back. A reader that fails returns false through fail, and
 * its callers pass that up at once, so read_json ends with the message of the first failure.
 */
#include "json_reader.h"

#include "fuzz_support.h"

namespace {

// The outermost value has depth 0, so 65 nested levels pass and the 66th is refused; this bounds
// read_value's recursion.
constexpr int MOST_DEPTH = 64;

struct json_text {
  std::string_view text;
  size_t at = 0;
  std::string error;
};

// Returns false so that a reader can fail and return in one statement. The first message is kept,
// and it is never empty, so an empty `error` means that nothing failed.
bool fail(json_text& in, const char* why) {
  if (in.error.empty()) in.error = std::string(why) + " at byte " + std::to_string(in.at);
  return false;
}

void skip_blanks(json_text& in) {
  while (in.at < in.text.size() &&
         (in.text[in.at] == ' ' || in.text[in.at] == '\t' || in.text[in.at] == '\n' || in.text[in.at] == '\r')) {
    ++in.at;
  }
}

bool next_is(const json_text& in, char c) { return in.at < in.text.size() && in.text[in.at] == c; }

bool is_digit(const json_text& in) { return in.at < in.text.size() && in.text[in.at] >= '0' && in.text[in.at] <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `code` must be no surrogate and at most 0x10FFFF, which read_string sees to. U+20AC, for one,
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool read_hex4(json_text& in, uint32_t* code) {
  if (in.at + 4 > in.text.size()) return fail(in, "a \\u escape cut short");
  *code = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit(in.text[in.at++]);
    if (digit < 0) return fail(in, "a \\u escape with a non-hex digit");
    *code = *code * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// The cursor must be on the opening quote, and `*out` must come in empty, since characters are
// appended to it. On success the cursor is just past the closing quote.
bool read_string(json_text& in, std::string* out) {
  ++in.at;  // the opening quote
  const size_t raw_from = in.at;
  std::string raw;  // the bytes as written, for the UTF-8 check
  for (;;) {
    if (in.at >= in.text.size()) return fail(in, "a string without its closing quote");
    const char c = in.text[in.at];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) return fail(in, "a raw control character in a string");
    if (c != '\\') {
      *out += c;
      ++in.at;
      continue;
    }
    if (++in.at >= in.text.size()) return fail(in, "an escape cut short");
    const char e = in.text[in.at++];
    const char* simple = "\"\\/bfnrt";
    const char* meant = "\"\\/\b\f\n\r\t";
    bool found = false;
    for (int i = 0; simple[i] != '\0'; ++i) {
      if (e == simple[i]) {
        *out += meant[i];
        found = true;
      }
    }
    if (found) continue;
    if (e != 'u') return fail(in, "an unknown escape");
    uint32_t code = 0;
    if (!read_hex4(in, &code)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (in.at + 2 > in.text.size() || in.text[in.at] != '\\' || in.text[in.at + 1] != 'u') {
        return fail(in, "a high surrogate without its low one");
      }
      in.at += 2;
      if (!read_hex4(in, &low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(in, "a high surrogate without its low one");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return fail(in, "a lone low surrogate");
    }
    append_utf8(*out, code);
  }
  raw = std::string(in.text.substr(raw_from, in.at - raw_from));
  ++in.at;  // the closing quote
  // Escapes are plain ASCII and decode to whole characters, so well-formed raw bytes mean a
  // well-formed decoded string too.
  if (!well_formed_utf8(raw)) return fail(in, "a string that is not UTF-8");
  return true;
}

bool read_number(json_text& in, std::string* out) {
  const size_t from = in.at;
  if (next_is(in, '-')) ++in.at;
  if (!is_digit(in)) return fail(in, "a number without digits");
  // A leading 0 stands alone: "012" ends after the 0, and the caller then refuses the "12" as text
  // that cannot follow a value.
  if (next_is(in, '0')) {
    ++in.at;
  } else {
    while (is_digit(in)) ++in.at;
  }
  if (next_is(in, '.')) {
    ++in.at;
    if (!is_digit(in)) return fail(in, "a fraction without digits");
    while (is_digit(in)) ++in.at;
  }
  if (next_is(in, 'e') || next_is(in, 'E')) {
    ++in.at;
    if (next_is(in, '+') || next_is(in, '-')) ++in.at;
    if (!is_digit(in)) return fail(in, "an exponent without digits");
    while (is_digit(in)) ++in.at;
  }
  *out = std::string(in.text.substr(from, in.at - from));
  return true;
}

bool read_word(json_text& in, std::string_view word) {
  // What follows the word is left to the caller: "nullx" passes here and fails at the x.
  if (in.text.substr(in.at, word.size()) != word) return fail(in, "an unknown word");
  in.at += word.size();
  return true;
}

// `*value` must be freshly made: the readers add to its text, items and members, and null relies
// on the default kind. After a failure it holds whatever was read until then.
bool read_value(json_text& in, json_value* value, int depth) {
  if (depth > MOST_DEPTH) return fail(in, "values nested too deep");
  skip_blanks(in);
  if (in.at >= in.text.size()) return fail(in, "a value missing");
  const char c = in.text[in.at];
  if (c == '"') {
    value->kind = json_kind::string;
    return read_string(in, &value->text);
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    value->kind = json_kind::number;
    return read_number(in, &value->text);
  }
  if (c == 't' || c == 'f') {
    value->kind = json_kind::boolean;
    value->truth = c == 't';
    return read_word(in, c == 't' ? "true" : "false");
  }
  if (c == 'n') return read_word(in, "null");
  const bool object = c == '{';
  if (!object && c != '[') return fail(in, "no value begins so");
  value->kind = object ? json_kind::object : json_kind::array;
  ++in.at;
  skip_blanks(in);
  // Only here may a container close without a value before it. After a comma the loop demands
  // another, so "[1,]" fails at the bracket.
  if (next_is(in, object ? '}' : ']')) {
    ++in.at;
    return true;
  }
  for (;;) {
    skip_blanks(in);
    if (object) {
      std::string name;
      if (!next_is(in, '"')) return fail(in, "a member without its name");
      if (!read_string(in, &name)) return false;
      skip_blanks(in);
      if (!next_is(in, ':')) return fail(in, "a member's name without its colon");
      ++in.at;
      // Added first and then filled in place; the reference stays good because the nested call
      // grows the child's own vectors, not this one. A repeated name is kept as a further member.
      value->members.push_back({name, {}});
      if (!read_value(in, &value->members.back().value, depth + 1)) return false;
    } else {
      value->items.emplace_back();
      if (!read_value(in, &value->items.back(), depth + 1)) return false;
    }
    skip_blanks(in);
    if (next_is(in, ',')) {
      ++in.at;
      continue;
    }
    if (next_is(in, object ? '}' : ']')) {
      ++in.at;
      return true;
    }
    return fail(in, object ? "an object without its closing brace" : "an array without its closing bracket");
  }
}

}  // namespace

std::string read_json(std::string_view text, json_value* value) {
  json_text in = {text, 0, {}};
  *value = {};
  if (!read_value(in, value, 0)) return in.error;
  skip_blanks(in);
  // The result of fail can be ignored, as the message it stores is what the next line returns.
  if (in.at != text.size()) fail(in, "text after the value");
  return in.error;
}

// Of repeated names the first is found. A value that is no object has no members and gives
// nullptr. The pointer leads into `object` and is good only while that lives unchanged.
const json_value* member_named(const json_value& object, std::string_view name) {
  for (const json_member& member : object.members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}
