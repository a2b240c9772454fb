// The output folder's room for a run's files, found before any is created
// or any folder made, and the folder itself, made and opened.
#pragma once

#include "driver/command_line.h"
#include "driver/run_plan.h"
#include "platform/files.h"

// The most room the plan's files take at once, counted in whole blocks of
// `block_bytes`, each file at its estimate (its size, where the format
// knows it or bounds it tightly). Each file is written beside the one it replaces, whose room,
// `freed[i]` for track i, comes back once the new one is in place; when the
// files are put in place one at a time as they are written, that room counts
// from the next track on. When they are written at once, none counts. The
// playlist comes after every track.
int64_t room_needed(const run_plan& plan, std::span<const int64_t> freed, int64_t block_bytes, bool one_at_a_time);

// Refuses a run whose files cannot all fit (room_needed, `one_at_a_time`
// where each is put in place before the next begins), before any is created
// (or any folder made). Goes ahead when the free space cannot be found out.
// A folder that cannot be made or written has no room for anything: that
// is said instead.
bool room_for_files(const command_line& line, const run_plan& plan, bool one_at_a_time);

// Makes the output folder and its parents where they are missing, and opens
// it: every file of the run is made, renamed and removed in it, wherever it
// goes meanwhile. Says why not.
bool make_output_dir(const std::string& dir, output_folder* folder);
