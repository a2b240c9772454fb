/*
 * Works out and prints what a run would produce, before or instead of producing it. Durations are
 * kept as counts of audio bytes until format_duration turns them into text. The warning goes over
 * the selected tracks with the pass count planned for each; the summary line, when a length was
 * asked for, and the listing both call it. The listing loads the cover first, has plan_run make
 * one plan for the whole run, and prints that plan as a JSON or CSV table or as aligned columns
 * with totals.
 */
#include "driver/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/cover_file.h"
#include "driver/exit_status.h"
#include "driver/run_plan.h"
#include "driver/terminal.h"

using namespace loopcut;

namespace {

// A length of audio as m:ss.mmm, or h:mm:ss.mmm from an hour on, rounded to
// the millisecond.
void format_duration(int64_t bytes, char* text, size_t size) {
  // Adding half the divisor rounds to the nearest millisecond. The split into minutes and seconds
  // comes after the rounding, so 59.9996 s becomes 60000 ms and prints as 1:00.000, not 0:60.000.
  const int64_t ms = (bytes * 1000 + BYTES_PER_SECOND / 2) / BYTES_PER_SECOND;
  const int64_t minutes = ms / 60000;
  if (minutes >= 60) {
    std::snprintf(text, size, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(text, size, "%lld:%02lld.%03lld", static_cast<long long>(minutes),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  }
}

}  // namespace

void warn_of_short_length(const command_line& line) {
  if (line.output.length_frames <= 0) return;
  const track_range tracks = selected_tracks(line.options);
  std::vector<int32_t> short_ones;  // 1-based
  int32_t longest = 0;
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    // The pass count is chosen per track, so each gets its own copy of the options, and neither
    // the next track nor the command line sees the change.
    run_options options = line.options;
    options.repeat = planned_passes(i, line.options, line.output);
    if (lasts_the_length(i, options, line.output.length_frames)) continue;
    short_ones.push_back(i + 1);
    longest = std::max(longest, track_data_size(catalogue_track(i), options));
  }
  if (short_ones.empty()) return;
  // Runs of numbers as the track option writes them, "8-9".
  std::vector<std::string> runs;
  // From i, end moves on while the numbers are consecutive: 8, 9, 12 gives "8-9" and then "12".
  // The next run starts at end, which is at least i + 1, so the loop advances each time.
  for (size_t i = 0; i < short_ones.size();) {
    size_t end = i + 1;
    while (end < short_ones.size() && short_ones[end] == short_ones[end - 1] + 1) ++end;
    std::string run = std::to_string(short_ones[i]);
    if (end - i > 1) run.append(1, '-').append(std::to_string(short_ones[end - 1]));
    runs.push_back(run);
    i = end;
  }
  std::string names;
  for (size_t i = 0; i < runs.size(); ++i) names += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
  // Counts tracks, not runs: 8-9 is a single run but still takes the plural.
  const bool one = short_ones.size() == 1;
  char length[32];
  format_duration(longest, length, sizeof length);
  const std::string text = std::string("warning: ") + (one ? "track " : "tracks ") + names +
                           (one ? " lasts " : " last at most ") + length + " with " + std::to_string(MOST_PASSES) +
                           " passes, the most: shorter than --length=" + line.length + "\n";
  if (line.action == run_action::list_tracks && line.listing != listing_form::text) {
    // Text that is ASCII alone: no console conversion needed. A warning
    // that cannot be written fails nothing.
    static_cast<void>(std::fputs(text.c_str(), stderr));
  } else {
    // Passed as an argument, not as the format, so a percent sign in the text is printed as it is.
    print_line("%s", text.c_str());
  }
}

void print_summary_line(const command_line& line) {
  const run_options& options = line.options;
  const track_range tracks = selected_tracks(options);
  if (line.length.empty()) {
    print_line("track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end, options.repeat,
               options.fade, options.fade_pattern);
  } else {
    print_line("track=%d-%d , length=%s , fade=%d , fade pattern=%d\n", tracks.first + 1, tracks.end,
               line.length.c_str(), options.fade, options.fade_pattern);
    warn_of_short_length(line);
  }
}

int list_tracks(const command_line& line) {
  cover_handle cover;
  // Fails before the plan and the table, so no partial listing comes out.
  if (!line.cover.empty() && !load_cover(line.cover, &cover)) return EXIT_RUN_FAILED;
  const run_plan plan = plan_run(line, cover.get());
  warn_of_short_length(line);
  if (line.listing != listing_form::text) {
    const bool json = line.listing == listing_form::json;
    print_line("%s", (json ? loop_table_json(*plan.format, plan.tracks) : loop_table_csv(*plan.format, plan.tracks)).c_str());
    return 0;
  }
  // With --length, each track's passes are the run's choice: shown too.
  const bool passes = line.output.length_frames > 0;
  // A compressed file's size is known only once it is encoded: the most it
  // can take; where that is far off, about what it takes first, which the
  // room check counts.
  const format_facts format = describe_format(*plan.format);
  // The first size column shows track.estimate under whichever heading fits; where the format
  // estimates, a second column shows track.size as the upper bound.
  const bool estimated = format.estimates_size;
  const char* sizes = format.exact_size ? "bytes" : estimated ? "about" : "at most";
  print_line("%5s  %-9s  %-9s  %s%-11s  %10s%s  %s\n", "track", "intro", "loop", passes ? "passes  " : "", "length",
             sizes, estimated ? "     at most" : "", "file");
  int64_t total_audio = 0;
  int64_t total_estimate = 0;
  int64_t total_bytes = 0;
  // Stays empty unless the format estimates, and then adds nothing to a row. Filled, it takes 12
  // characters, like its heading, for sizes of up to ten digits.
  char bound[32] = "";
  for (const track_plan& track : plan.tracks) {
    const track_entry entry = catalogue_track(track.index);
    char intro[32];
    char loop[32];
    char length[32];
    char passes_column[16] = "";
    format_duration(entry.loop_start - entry.start, intro, sizeof intro);
    format_duration(entry.loop_end - entry.loop_start, loop, sizeof loop);
    format_duration(track.encoding.data_bytes, length, sizeof length);
    if (passes) std::snprintf(passes_column, sizeof passes_column, "%6d  ", track.options.repeat);
    if (estimated) std::snprintf(bound, sizeof bound, "  %10lld", static_cast<long long>(track.size));
    print_line("%5d  %-9s  %-9s  %s%-11s  %10lld%s  %s\n", track.index + 1, intro, loop, passes_column, length,
               static_cast<long long>(track.estimate), bound, track.file_name.c_str());
    // Summed as bytes and rounded once for the last line, so the total can differ by some
    // milliseconds from the sum of the lengths shown.
    total_audio += track.encoding.data_bytes;
    total_estimate += track.estimate;
    total_bytes += track.size;
  }
  char length[32];
  format_duration(total_audio, length, sizeof length);
  const int files = static_cast<int>(plan.tracks.size());
  if (estimated) std::snprintf(bound, sizeof bound, "  %10lld", static_cast<long long>(total_bytes));
  print_line("%-5s  %-9s  %-9s  %s%-11s  %10lld%s  %d %s\n", "total", "", "", passes ? "        " : "", length,
             static_cast<long long>(total_estimate), bound, files, files == 1 ? "file" : "files");
  return 0;
}
