// What a run will do, worked out from its command line alone: no file is
// looked at, so every rule here can be checked by a table of cases.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "driver/command_line.h"

// An extended M3U playlist of the run's files, in UTF-8.
struct planned_playlist {
  std::string path;  // "" for a run without one
  std::string name;  // in the output folder
  std::string text;
};

struct run_plan {
  const loopcut::output_format* format;
  std::vector<loopcut::track_plan> tracks;  // the selected tracks' files, in track order
  std::vector<std::string> paths;  // where each one's file goes
  planned_playlist playlist;
};

// The plan of a run whose command line has passed its checks; `cover`, read
// from the line's cover file, goes into every file (nullptr for none).
run_plan plan_run(const command_line& line, const loopcut::cover_image* cover);

// `name` in the folder `dir` ("" for the current one), joined by the
// system's separator, '\' on Windows, '/' elsewhere. A trailing separator
// is kept: '/' everywhere, and '\' on Windows, where it is one too.
std::string output_path(const std::string& dir, const std::string& name);

