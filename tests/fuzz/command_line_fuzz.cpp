// The command line: an argument vector from the input (arguments split on
// NUL) through the reading, every check and the plan of the run's files,
// as a run has them before it opens the archive. Nothing is written: the
// plan is looked at in memory; a cover file named is stood in for by a
// picture made here. The properties: a refusal is a whole message, and a
// plan that passed the checks names each file once, safely, with sizes that
// agree.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_plan.h"
#include "fuzz_support.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

constexpr size_t MOST_ARGUMENTS = 64;

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The files a run of these options has for track `index`: with --split its
// intro's and its loop's, where it has an intro.
size_t files_of_track(int32_t index, const output_options& output) {
  const track_entry entry = catalogue_track(index);
  return output.split && entry.loop_start > entry.start ? 2 : 1;
}

void check_plan(const command_line& line, const run_plan& plan) {
  const track_range tracks = selected_tracks(line.options);
  expect(tracks.first >= 0 && tracks.first < tracks.end && tracks.end <= TRACK_COUNT, "a checked run selects tracks");
  size_t files = 0;
  for (int32_t i = tracks.first; i < tracks.end; ++i) files += files_of_track(i, line.output);
  expect(plan.tracks.size() == files && plan.paths.size() == files, "one plan and one path for each file");
  // A listing prints the plan whatever the output: --stdout bounds only the files written.
  if (line.to_stdout && line.action == run_action::write_files) expect(files == 1, "standard output takes one file");
  const format_facts format = describe_format(*plan.format);
  std::set<std::string> names;
  for (size_t k = 0; k < plan.tracks.size(); ++k) {
    const track_plan& track = plan.tracks[k];
    const std::string& name = track.file_name;
    expect(!name.empty() && ends_with(name, format.extension), "a file's name ends with its format's extension");
    expect(name.find_first_of("/\\") == std::string::npos, "a file's name holds no separator: " + name);
    expect(names.insert(name).second, "two files of one run named " + name);
    expect(ends_with(plan.paths[k], name), "a file's path ends with its name");
    expect(track.options.repeat >= 1 && track.options.repeat <= MOST_PASSES, "a file's passes are 1 to 10");
    expect(track.encoding.data_bytes > 0 && track.encoding.data_bytes % BYTES_PER_FRAME == 0,
           "a file's audio is whole frames");
    expect(track.estimate > 0 && track.estimate <= track.size, "a file's estimate lies within its size");
    if (format.exact_size || !format.estimates_size) expect(track.estimate == track.size, "an exact size is its estimate");
  }
  if (line.output.playlist) {
    const std::string& name = plan.playlist.name;
    expect(ends_with(name, ".m3u8") && name.find_first_of("<>:\"/\\|?*") == std::string::npos,
           "the playlist's name is a file's name anywhere: " + name);
    expect(well_formed_utf8(plan.playlist.text), "the playlist is UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool in_an_empty_folder = work_in_an_empty_folder();
  expect(in_an_empty_folder, "the empty folder to work in");
  const std::vector<std::string> args = split_arguments(data, size, MOST_ARGUMENTS);
#ifdef _WIN32
  // Windows hands a program its arguments as UTF-16, which the tool takes
  // as UTF-8: no other text can arrive.
  if (!std::all_of(args.begin(), args.end(), well_formed_utf8)) return 0;
#endif
  const std::vector<const char*> argv = argument_pointers(args);
  const command_line line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  const std::string refusal = !line.refusal.empty() ? line.refusal : validate_command_line(line);
  if (!refusal.empty()) {
    expect(refusal.back() == '\n' && refusal.front() != '\n', "a refusal is a whole line: " + refusal);
    return 0;
  }
  if (line.archive_missing || (line.action != run_action::write_files && line.action != run_action::list_tracks)) {
    return 0;
  }
  static const std::vector<unsigned char> picture = test_png(3, 2, 8, 2, 0);
  cover_handle cover;
  if (line.output.cover) expect(take_cover(picture, "cover.png", &cover).empty(), "the stand-in cover is one");
  check_plan(line, plan_run(line, cover.get()));
  return 0;
}
