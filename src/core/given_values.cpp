/*
 * Turns what a user supplies as text or file bytes (numbers, tags, a format's name, a cover) into
 * the values a run works with. Apart from the number reader, which marks bad text by a reserved
 * value, the checks answer with a list of refusals, and an empty list means the value was taken.
 * The caller's options, format pointer or cover handle change only on success, so a refused value
 * leaves them as they were.
 */
#include <algorithm>
#include <cstring>

#include "core/loopcut_core.h"
#include "formats/cover_image.h"

namespace loopcut {

namespace {

// Whether `text` is well-formed UTF-8, as every tag's value must be.
bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte or a lead from 0xF8 up has length 0. Refusing a sequence cut off
    // by the end keeps text[i + k] below inside the string.
    if (length == 0 || i + length > text.size()) return false;
    // Keeps the lead's payload bits: 0xE5 has length 3, so the mask is 0x0F and 5 remains.
    uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode's end are no UTF-8.
    constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80, for one, decodes to 0, below the 0x80 that a two-byte form must reach.
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// `name` as the files hold a tag's name: in capitals, names being case-blind.
std::string tag_name(std::string name) {
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

// Whether `name` can name a tag: printable ASCII without '=', which every
// format here can hold.
bool is_tag_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7D).
    if (c < 0x20 || c > 0x7D || c == '=') return false;
  }
  return true;
}

}  // namespace

int32_t read_whole_number(const char* text) {
  const bool negative = *text == '-';
  if (negative) ++text;
  if (*text == '\0') return INVALID_NUMBER;
  int64_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return INVALID_NUMBER;
    // Capping at every digit keeps the next product within 64 bits, however long the text:
    // 99999999999 reads as 2147483647.
    value = std::min<int64_t>(value * 10 + (*text - '0'), INT32_MAX);
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::vector<refusal> add_tag(output_options& output, const std::string& text) {
  // The first '=' splits, so a value may hold more of them: "comment=a=b" gives COMMENT the value
  // "a=b".
  const size_t equals = text.find('=');
  const std::string name = tag_name(equals == std::string::npos ? "" : text.substr(0, equals));
  // Has to return before the value is cut out: without an '=', equals + 1 wraps to 0 and would
  // take the whole text.
  if (!is_tag_name(name)) return {{.code = refusal_code::not_key_value, .setting = setting_id::tag, .name = text}};
  const std::string value = text.substr(equals + 1);
  if (!is_utf8(value)) return {{.code = refusal_code::not_utf8, .setting = setting_id::tag, .name = name}};
  output.tags.push_back({name, value});
  return {};
}

std::vector<refusal> set_tag_option(output_options& output, const tag_option& option, const std::string& value) {
  if (!is_utf8(value)) {
    return {{.code = refusal_code::not_utf8, .setting = setting_id::tag, .name = option.tag, .tag_option = option.option}};
  }
  // Never a --tag's value: the checks refuse that pair (tag_of_option).
  for (tag& given : output.tags) {
    // Compares addresses, not letters; a tag from add_tag has a null option and so never matches.
    // A replaced value keeps its tag's place in the list.
    if (given.option == option.option) {
      given.value = value;
      return {};
    }
  }
  output.tags.push_back({option.tag, value, option.option});
  return {};
}

std::vector<refusal> choose_format(const char* name, const output_format** format) {
  const output_format* found = find_format(name);
  if (found != nullptr) {
    *format = found;
    return {};
  }
  // A format this build lacks is not misspelt.
  const char* title = format_left_out(name);
  return {{.code = title != nullptr ? refusal_code::format_left_out : refusal_code::unknown_format,
           .setting = setting_id::format,
           .name = name,
           .detail = title != nullptr ? title : ""}};
}

std::vector<refusal> check_cover_size(int64_t bytes, const std::string& name) {
  if (bytes <= MAX_COVER_BYTES) return {};
  return {{.code = refusal_code::cover_too_large, .setting = setting_id::cover, .value = bytes, .most = MAX_COVER_BYTES,
           .name = name}};
}

std::vector<refusal> take_cover(std::vector<unsigned char> bytes, const std::string& name, cover_handle* cover) {
  std::vector<refusal> refusals = check_cover_size(static_cast<int64_t>(bytes.size()), name);
  if (!refusals.empty()) return refusals;
  // Decided before read_cover, because the bytes are moved away there.
  const refusal_code code = cover_kind(bytes) ? refusal_code::cover_damaged : refusal_code::cover_not_picture;
  // The handle owns the new image from here, so a refusal below frees it.
  cover_handle read(new cover_image{});
  std::string why = read_cover(std::move(bytes), read.get());  // the words of either
  if (!why.empty()) return {{.code = code, .setting = setting_id::cover, .name = name, .detail = why}};
  *cover = std::move(read);
  return {};
}

const tag_option* option_for_tag(const std::string& name) {
  for (const tag_option& option : TAG_OPTIONS) {
    // Case counts here, so the name must already be in capitals.
    if (name == option.tag) return &option;
  }
  return nullptr;
}

}  // namespace loopcut
