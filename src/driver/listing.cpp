#include "driver/listing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/cover_file.h"
#include "driver/run.h"
#include "driver/run_plan.h"
#include "shared/json_text.h"

namespace {

// A length of audio as m:ss.mmm, or h:mm:ss.mmm from an hour on, rounded to
// the millisecond.
void format_duration(int64_t bytes, char* text, size_t size) {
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


// One record of a listing for programs: a file, with the frames that
// matter to an engine, in the file's 44.1 kHz frames; -1 where a value has
// no meaning for the file (the loop of an intro file).
struct file_record {
  int number;
  std::string title;
  std::string file;
  const char* part;
  int64_t intro_frames;
  int64_t loop_start_frame;
  int64_t loop_frames;
  int64_t stream_loop_start;  // at the format's stream rate where it is not 44.1 kHz, else -1
  int64_t stream_loop_length;
  int32_t passes;
  const char* fade;
  int32_t fade_seconds;
  int64_t frames;
  int64_t bytes;
  int64_t estimated_bytes;
};

file_record record_of(const track_plan& track) {
  const track_entry& entry = track_table[static_cast<size_t>(track.index)];
  const int64_t intro = (entry.loop_start - entry.start) / BYTES_PER_FRAME;
  const int64_t loop = (entry.loop_end - entry.loop_start) / BYTES_PER_FRAME;
  file_record record = {track.index + 1, part_title(track.index, track.part), track.file_name, "whole",
                        intro, intro, loop, -1, -1, track.options.repeat,
                        track.options.fade > 0 ? "last pass" : track.options.fade < 0 ? "tail" : "none",
                        std::abs(track.options.fade), track.encoding.data_bytes / BYTES_PER_FRAME, track.size,
                        track.estimate};
  if (track.part == split_part::intro) {
    record = {record.number, record.title, record.file, "intro", intro, -1, 0, -1, -1, 1, "none", 0, intro,
              track.size, track.estimate};
  } else if (track.part == split_part::loop) {
    record = {record.number, record.title, record.file, "loop", 0, 0, loop, -1, -1, 1, "none", 0, loop, track.size,
              track.estimate};
  }
  const int32_t rate = track.format->stream_rate;
  if (rate != SAMPLE_RATE && record.loop_start_frame >= 0) {
    // As the file's loop tags give them: the start and the end each rounded.
    record.stream_loop_start = at_stream_rate(rate, record.loop_start_frame);
    record.stream_loop_length = at_stream_rate(rate, record.loop_start_frame + record.loop_frames) -
                                record.stream_loop_start;
  }
  return record;
}

// `text` as a CSV field: quoted where it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string number_or(int64_t value, const char* none) { return value >= 0 ? std::to_string(value) : none; }

std::string seconds_of(int64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / SAMPLE_RATE);
  return text;
}

void print_json(const run_plan& plan) {
  const char* exact = plan.format->exact_size ? "true" : "false";
  // "rate", as programs have read it, is the stream's; the frame counts
  // are at the archive's rate, which Opus's is not.
  print_line("{\"format\": %s, \"rate\": %d, \"archive_rate\": %d, \"stream_rate\": %d, \"sizes_exact\": %s, "
             "\"files\": [",
             json_string(plan.format->name).c_str(), plan.format->stream_rate, SAMPLE_RATE, plan.format->stream_rate,
             exact);
  int64_t frames = 0;
  int64_t bytes = 0;
  int64_t estimated = 0;
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    const file_record r = record_of(plan.tracks[i]);
    print_line("%s\n  {\"number\": %d, \"title\": %s, \"file\": %s, \"part\": %s, \"intro_frames\": %lld, "
               "\"loop_start_frame\": %s, \"loop_frames\": %lld, \"stream_loop_start\": %s, \"stream_loop_length\": %s, "
               "\"passes\": %d, \"fade\": %s, \"fade_seconds\": %d, \"frames\": %lld, \"seconds\": %s, "
               "\"bytes\": %lld, \"estimated_bytes\": %lld}",
               i == 0 ? "" : ",", r.number, json_string(r.title).c_str(), json_string(r.file).c_str(),
               json_string(r.part).c_str(), static_cast<long long>(r.intro_frames),
               number_or(r.loop_start_frame, "null").c_str(), static_cast<long long>(r.loop_frames),
               number_or(r.stream_loop_start, "null").c_str(), number_or(r.stream_loop_length, "null").c_str(),
               r.passes, json_string(r.fade).c_str(), r.fade_seconds, static_cast<long long>(r.frames),
               seconds_of(r.frames).c_str(), static_cast<long long>(r.bytes), static_cast<long long>(r.estimated_bytes));
    frames += r.frames;
    bytes += r.bytes;
    estimated += r.estimated_bytes;
  }
  print_line("\n], \"total\": {\"files\": %d, \"frames\": %lld, \"seconds\": %s, \"bytes\": %lld, "
             "\"estimated_bytes\": %lld}}\n",
             static_cast<int>(plan.tracks.size()), static_cast<long long>(frames), seconds_of(frames).c_str(),
             static_cast<long long>(bytes), static_cast<long long>(estimated));
}

void print_csv(const run_plan& plan) {
  print_line("number,title,file,part,intro_frames,loop_start_frame,loop_frames,stream_loop_start,stream_loop_length,"
             "passes,fade,fade_seconds,frames,seconds,bytes,estimated_bytes,size,archive_rate,stream_rate\r\n");
  const char* size = plan.format->exact_size ? "exact" : "at most";
  const int32_t stream_rate = plan.format->stream_rate;
  int64_t frames = 0;
  int64_t bytes = 0;
  int64_t estimated = 0;
  for (const track_plan& track : plan.tracks) {
    const file_record r = record_of(track);
    print_line("%d,%s,%s,%s,%lld,%s,%lld,%s,%s,%d,%s,%d,%lld,%s,%lld,%lld,%s,%d,%d\r\n", r.number, csv_field(r.title).c_str(),
               csv_field(r.file).c_str(), r.part, static_cast<long long>(r.intro_frames),
               number_or(r.loop_start_frame, "").c_str(), static_cast<long long>(r.loop_frames),
               number_or(r.stream_loop_start, "").c_str(), number_or(r.stream_loop_length, "").c_str(), r.passes,
               r.fade, r.fade_seconds, static_cast<long long>(r.frames), seconds_of(r.frames).c_str(),
               static_cast<long long>(r.bytes), static_cast<long long>(r.estimated_bytes), size, SAMPLE_RATE, stream_rate);
    frames += r.frames;
    bytes += r.bytes;
    estimated += r.estimated_bytes;
  }
  print_line("total,,%d files,,,,,,,,,,%lld,%s,%lld,%lld,%s,%d,%d\r\n", static_cast<int>(plan.tracks.size()),
             static_cast<long long>(frames), seconds_of(frames).c_str(), static_cast<long long>(bytes),
             static_cast<long long>(estimated), size, SAMPLE_RATE, stream_rate);
}

}  // namespace

void warn_of_short_length(const command_line& line) {
  if (line.output.length_frames <= 0) return;
  const track_range tracks = selected_tracks(line.options);
  std::vector<int32_t> short_ones;  // 1-based
  int32_t longest = 0;
  for (int32_t i = tracks.first; i < tracks.end; ++i) {
    run_options options = line.options;
    options.repeat = planned_passes(i, line.options, line.output);
    if (lasts_the_length(i, options, line.output.length_frames)) continue;
    short_ones.push_back(i + 1);
    longest = std::max(longest, track_data_size(track_table[static_cast<size_t>(i)], options));
  }
  if (short_ones.empty()) return;
  // Runs of numbers as the track option writes them, "8-9".
  std::vector<std::string> runs;
  for (size_t i = 0; i < short_ones.size();) {
    size_t end = i + 1;
    while (end < short_ones.size() && short_ones[end] == short_ones[end - 1] + 1) ++end;
    runs.push_back(std::to_string(short_ones[i]) + (end - i > 1 ? "-" + std::to_string(short_ones[end - 1]) : ""));
    i = end;
  }
  std::string names;
  for (size_t i = 0; i < runs.size(); ++i) names += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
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
    print_line("%s", text.c_str());
  }
}

int list_tracks(const command_line& line) {
  cover_image cover;
  const bool has_cover = !line.cover.empty();
  if (has_cover && !load_cover(line.cover, &cover)) return EXIT_RUN_FAILED;
  const run_plan plan = plan_run(line, has_cover ? &cover : nullptr);
  warn_of_short_length(line);
  if (line.listing == listing_form::json) {
    print_json(plan);
    return 0;
  }
  if (line.listing == listing_form::csv) {
    print_csv(plan);
    return 0;
  }
  // With --length, each track's passes are the run's choice: shown too.
  const bool passes = line.output.length_frames > 0;
  // A compressed file's size is known only once it is encoded: the most it
  // can take; where that is far off, about what it takes first, which the
  // room check counts.
  const bool estimated = plan.format->size_estimate != nullptr;
  const char* sizes = plan.format->exact_size ? "bytes" : estimated ? "about" : "at most";
  print_line("%5s  %-9s  %-9s  %s%-11s  %10s%s  %s\n", "track", "intro", "loop", passes ? "passes  " : "", "length",
             sizes, estimated ? "     at most" : "", "file");
  int64_t total_audio = 0;
  int64_t total_estimate = 0;
  int64_t total_bytes = 0;
  char bound[32] = "";
  for (const track_plan& track : plan.tracks) {
    const track_entry& entry = track_table[static_cast<size_t>(track.index)];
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
