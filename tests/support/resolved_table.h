// The catalogue's resolved table, as the tests index it.
#pragma once

#include "catalogue/track_table.h"

inline const loopcut::track_entry* resolved_table() { return loopcut::track_table.data(); }
