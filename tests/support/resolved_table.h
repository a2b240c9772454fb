// The catalogue's table resolved, once per test process whatever the order or
// selection of tests: the resolution is not idempotent.
#pragma once

#include "catalogue/track_table.h"

inline const track_entry* resolved_table() {
  static const bool done = (resolve_track_table(), true);
  (void)done;
  return track_table;
}
