/*
 * Lists the formats compiled into this build and looks them up by name, and also knows the names
 * of those the build leaves out.
 */
#include "formats/format_table.h"

#include <cstring>

namespace {

constexpr const output_format* FORMATS[] = {
    &WAV_FORMAT,
#if LOOPCUT_HAS_FLAC
    &FLAC_FORMAT,
#endif
};

// The formats whose library a build may lack.
constexpr const char* LEFT_OUT[] = {
#if !LOOPCUT_HAS_FLAC
    "flac",
#endif
    nullptr,
};

}  // namespace

std::span<const output_format* const> output_formats() { return FORMATS; }

const output_format* find_format(const char* name) {
  for (const output_format* format : FORMATS) {
    if (std::strcmp(format->name, name) == 0) return format;
  }
  return nullptr;
}

bool is_format_left_out(const char* name) {
  for (const char* left_out : LEFT_OUT) {
    // The nullptr entry keeps LEFT_OUT from being empty, and strcmp must not see it.
    if (left_out != nullptr && std::strcmp(left_out, name) == 0) return true;
  }
  return false;
}
