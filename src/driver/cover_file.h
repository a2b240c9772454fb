// The front cover's file, read and checked before anything is written.
#pragma once

#include <string>

#include "core/loopcut_core.h"

// Reads the PNG or JPEG picture at `path` into `cover`; prints why not and
// returns false when it cannot be read or is neither.
bool load_cover(const std::string& path, loopcut::cover_handle* cover);
