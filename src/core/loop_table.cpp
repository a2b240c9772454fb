/*
 * Writes the planned files of a run as a table for other programs, in JSON or CSV. Both writers
 * turn each plan into a file_record first, so the two forms agree on every figure, then print it
 * onto the end of one string and add its frames and bytes to the totals. Frame counts are at the
 * archive's rate; the stream_loop values alone are converted to the format's own rate. No state
 * outlives a call.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/loopcut_core.h"
#include "shared/json_text.h"

namespace loopcut {

namespace {

// One record of the table: a file, with the frames that matter to an
// engine, in the file's 44.1 kHz frames; -1 where a value has no meaning for
// the file (the loop of an intro file).
struct file_record {
  // Counted from 1, where the plan's index counts from 0.
  int number;
  std::string title;
  std::string file;
  // Points at a string literal, as `fade` does, so the record owns neither.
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
  // The exact size or the most the file can take, depending on the format; the tables say which.
  int64_t bytes;
  int64_t estimated_bytes;
};

file_record record_of(const track_plan& track) {
  // Read from the catalogue and not from track.range, which for a part of a split track covers
  // that part alone.
  const track_entry entry = catalogue_track(track.index);
  // The catalogue counts in bytes; a frame of 16-bit stereo is 4 of them, so an intro of 400 bytes
  // is 100 frames.
  const int64_t intro = (entry.loop_start - entry.start) / BYTES_PER_FRAME;
  const int64_t loop = (entry.loop_end - entry.loop_start) / BYTES_PER_FRAME;
  // Filled in as for a whole file, whose loop starts where its intro ends. The sign of the fade
  // picks its kind and the magnitude its seconds: -5 gives "tail" and 5.
  file_record record = {.number = track.index + 1,
                        .title = part_title(track.index, track.part),
                        .file = track.file_name,
                        .part = "whole",
                        .intro_frames = intro,
                        .loop_start_frame = intro,
                        .loop_frames = loop,
                        .stream_loop_start = -1,
                        .stream_loop_length = -1,
                        .passes = track.options.repeat,
                        .fade = track.options.fade > 0 ? "last pass" : track.options.fade < 0 ? "tail" : "none",
                        .fade_seconds = std::abs(track.options.fade),
                        .frames = track.encoding.data_bytes / BYTES_PER_FRAME,
                        .bytes = track.size,
                        .estimated_bytes = track.estimate};
  if (track.part != split_part::whole) {
    // A part of a split track, played once, without a fade.
    const bool intro_part = track.part == split_part::intro;
    // The intro's file has no loop: its start is -1 and its length 0. The loop's file is all loop:
    // it starts at frame 0, after an intro of 0 frames.
    record.part = intro_part ? "intro" : "loop";
    record.intro_frames = intro_part ? intro : 0;
    record.loop_start_frame = intro_part ? -1 : 0;
    record.loop_frames = intro_part ? 0 : loop;
    record.passes = 1;
    record.fade = "none";
    record.fade_seconds = 0;
    record.frames = intro_part ? intro : loop;
  }
  const int32_t rate = describe_format(*track.format).stream_rate;
  // At the archive's own rate, or without a loop, both stream values stay -1 and are printed as
  // missing.
  if (rate != SAMPLE_RATE && record.loop_start_frame >= 0) {
    // As the file's loop tags give them: the start and the end each rounded.
    record.stream_loop_start = at_stream_rate(rate, record.loop_start_frame);
    // Taken as a difference so that start plus length lands on the rounded end. At 48000, a loop
    // of 5 frames from frame 1 starts at sample 1 and ends at 7, which makes 6; 5 frames rounded
    // alone would make 5.
    record.stream_loop_length = at_stream_rate(rate, record.loop_start_frame + record.loop_frames) -
                                record.stream_loop_start;
  }
  return record;
}

// printf onto the end of `text`.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void append(std::string& text, const char* format, ...) {
  // Formats twice, first to measure and then to write, so that no length is cut off. No argument
  // may point into `text`, since resizing can move its characters.
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up `args`, so the second needs a copy made before it.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // Negative means a formatting error; then, as for an empty result, `text` stays as it was.
  if (length > 0) {
    const size_t at = text.size();
    // One more than the length, for the NUL that vsnprintf writes; the resize after it drops that
    // again.
    text.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[at], static_cast<size_t>(length) + 1, format, again);
    text.resize(at + static_cast<size_t>(length));
  }
  va_end(again);
}

// `text` as a CSV field: quoted where it holds a comma, a quote or a line end.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside a quoted field is doubled: a "b" becomes "a ""b""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Zero is a real value, the start of a loop's own file, so only negative numbers count as missing.
std::string number_or(int64_t value, const char* none) { return value >= 0 ? std::to_string(value) : none; }

// In seconds to three decimals: 66150 frames give 1.500. Even the largest 64-bit count fits the
// buffer.
std::string seconds_of(int64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(frames) / SAMPLE_RATE);
  return text;
}

// %lld takes a long long, while int64_t is plain long on some platforms.
long long wide(int64_t value) { return static_cast<long long>(value); }

}  // namespace

std::string loop_table_json(const output_format& format, std::span<const track_plan> files) {
  const format_facts facts = describe_format(format);
  std::string text;
  // "rate", as programs have read it, is the stream's; the frame counts
  // are at the archive's rate, which Opus's is not.
  append(text,
         "{\"format\": %s, \"rate\": %d, \"archive_rate\": %d, \"stream_rate\": %d, \"sizes_exact\": %s, "
         "\"files\": [",
         json_string(facts.name).c_str(), facts.stream_rate, SAMPLE_RATE, facts.stream_rate,
         facts.exact_size ? "true" : "false");
  int64_t frames = 0;
  int64_t bytes = 0;
  int64_t estimated = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const file_record r = record_of(files[i]);
    // The comma goes before every record but the first, since JSON allows none after the last. The
    // temporary strings live until the call ends, so their c_str() pointers hold throughout it.
    append(text,
           "%s\n  {\"number\": %d, \"title\": %s, \"file\": %s, \"part\": %s, \"intro_frames\": %lld, "
           "\"loop_start_frame\": %s, \"loop_frames\": %lld, \"stream_loop_start\": %s, \"stream_loop_length\": %s, "
           "\"passes\": %d, \"fade\": %s, \"fade_seconds\": %d, \"frames\": %lld, \"seconds\": %s, "
           "\"bytes\": %lld, \"estimated_bytes\": %lld}",
           i == 0 ? "" : ",", r.number, json_string(r.title).c_str(), json_string(r.file).c_str(),
           json_string(r.part).c_str(), wide(r.intro_frames), number_or(r.loop_start_frame, "null").c_str(),
           wide(r.loop_frames), number_or(r.stream_loop_start, "null").c_str(),
           number_or(r.stream_loop_length, "null").c_str(), r.passes, json_string(r.fade).c_str(), r.fade_seconds,
           wide(r.frames), seconds_of(r.frames).c_str(), wide(r.bytes), wide(r.estimated_bytes));
    frames += r.frames;
    bytes += r.bytes;
    estimated += r.estimated_bytes;
  }
  // The seconds come from the summed frames, not from the rounded rows: three files of 44120
  // frames each show 1.000, but their total shows 3.001.
  append(text,
         "\n], \"total\": {\"files\": %d, \"frames\": %lld, \"seconds\": %s, \"bytes\": %lld, "
         "\"estimated_bytes\": %lld}}\n",
         static_cast<int>(files.size()), wide(frames), seconds_of(frames).c_str(), wide(bytes), wide(estimated));
  return text;
}

std::string loop_table_csv(const output_format& format, std::span<const track_plan> files) {
  const format_facts facts = describe_format(format);
  std::string text =
      "number,title,file,part,intro_frames,loop_start_frame,loop_frames,stream_loop_start,stream_loop_length,"
      "passes,fade,fade_seconds,frames,seconds,bytes,estimated_bytes,size,archive_rate,stream_rate\r\n";
  // Tells a reader of the bytes column whether it holds sizes or upper bounds.
  const char* size = facts.exact_size ? "exact" : "at most";
  int64_t frames = 0;
  int64_t bytes = 0;
  int64_t estimated = 0;
  for (const track_plan& track : files) {
    const file_record r = record_of(track);
    // The part and the fade go in without csv_field, being fixed words with no comma or quote. The
    // 19 values must keep the order of the heading line.
    append(text, "%d,%s,%s,%s,%lld,%s,%lld,%s,%s,%d,%s,%d,%lld,%s,%lld,%lld,%s,%d,%d\r\n", r.number,
           csv_field(r.title).c_str(), csv_field(r.file).c_str(), r.part, wide(r.intro_frames),
           number_or(r.loop_start_frame, "").c_str(), wide(r.loop_frames), number_or(r.stream_loop_start, "").c_str(),
           number_or(r.stream_loop_length, "").c_str(), r.passes, r.fade, r.fade_seconds, wide(r.frames),
           seconds_of(r.frames).c_str(), wide(r.bytes), wide(r.estimated_bytes), size, SAMPLE_RATE,
           facts.stream_rate);
    frames += r.frames;
    bytes += r.bytes;
    estimated += r.estimated_bytes;
  }
  // The empty fields put the sums under their own columns: frames is the 13th here as in the rows.
  // A new column has to be added to the heading, the rows and this line alike.
  append(text, "total,,%d files,,,,,,,,,,%lld,%s,%lld,%lld,%s,%d,%d\r\n", static_cast<int>(files.size()), wide(frames),
         seconds_of(frames).c_str(), wide(bytes), wide(estimated), size, SAMPLE_RATE, facts.stream_rate);
  return text;
}

}  // namespace loopcut
