// UTF-8 names into the UTF-16 that the wide Windows API takes.
#pragma once

#include <windows.h>

// Long enough for every name the tool uses, with room for a temporary suffix.
constexpr int WIDE_PATH_CHARS = 1024;

// Converts `utf8` into `wide` (WIDE_PATH_CHARS characters); false, with errno
// set to EINVAL, when it is not valid UTF-8 or does not fit.
bool utf8_to_wide(const char* utf8, wchar_t* wide);
