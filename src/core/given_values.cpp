/*
 * Reads and checks the values a front end passes in as text: whole numbers, UTF-8 strings and
 * tags. read_tag joins the helpers, splitting at the first '=', capitalising and checking the
 * name, then checking the value, and fills its result only when both pass.
 */
#include <algorithm>
#include <cstring>

#include "core/loopcut_core.h"

int32_t read_whole_number(const char* text) {
  const bool negative = *text == '-';
  if (negative) ++text;
  if (*text == '\0') return INVALID_NUMBER;
  int64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return INVALID_NUMBER;
    // Capping after each digit keeps the 64-bit product from overflowing however long the text is:
    // 99999999999 reads as 2147483647.
    value = std::min<int64_t>(value * 10 + (*text - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The shifted mask drops the length bits of the lead: for 0xE3, length 3, it is 0x0F and
    // leaves 3.
    uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode's end are no UTF-8.
    constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, below the 0x80 that two bytes must reach, so they are refused.
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::string tag_name(std::string name) {
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

bool is_tag_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < 0x20 || c > 0x7D || c == '=') return false;
  }
  return true;
}

std::string read_tag(const std::string& text, tag* given) {
  const size_t equals = text.find('=');
  const std::string name = tag_name(equals == std::string::npos ? "" : text.substr(0, equals));
  if (!is_tag_name(name)) return "option --tag needs KEY=VALUE, KEY printable ASCII without '=': " + text;
  // A later '=' stays in the value: "comment=a=b" gives COMMENT and "a=b".
  const std::string value = text.substr(equals + 1);
  if (!is_utf8(value)) return "tag " + name + " is not UTF-8 text";
  *given = {name, value};
  return "";
}

const tag_option* option_for_tag(const std::string& name) {
  for (const tag_option& option : TAG_OPTIONS) {
    if (name == option.tag) return &option;
  }
  return nullptr;
}
