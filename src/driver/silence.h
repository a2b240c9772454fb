// An archive of digital silence where the chosen tracks lie is no game's
// music (a file of zeros of the right size, say): the run says so once, and
// a silent track gets no loudness tags, whose gain would be meaningless.
#pragma once

#include <vector>

#include "core/loopcut_core.h"
#include "platform/files.h"

// Whether the archive's bytes from `start` to `end` are all zero: read only
// up to the first one that is not, so that music costs a glance. 0, or the
// errno of a failed read, in `*error`; a failure counts as not silent.
bool archive_range_is_silent(input_file archive, int64_t start, int64_t end, int* error);

// Whether every track whose silence `silent` gives is silent (and there is one).
bool all_silent(const std::vector<bool>& silent);

// The warning for an archive that is silent wherever the run reads it.
void warn_of_silent_archive(const char* archive_name);
