// The web page's front end: the C API that the page's JavaScript calls, one
// session per module instance (the page's own, and one on each worker). A
// session holds the options the page gives it; everything a call needs comes
// from its session or its arguments. The archive, the files and the progress
// go through the JavaScript object Module.loopcutHost (see web/site/engine.js),
// which the caller sets before it renders or measures.
//
// ---- The calls for the page's rules (the page words its own sentences
// from the data; nothing on the page need match the command line's text)
//
// lc_refusals(session): every refusal of the options as the session holds
// them (lc_set_run, lc_set_format, lc_add_setting, lc_set_flags, lc_add_tag,
// lc_add_tag_text, lc_set_cover), as a JSON array, in the order the command line checks (it
// prints the first). Each record has the same keys:
//   code     what is wrong: "out_of_range" (value outside least..most),
//            "not_listed" (value none of listed), "backwards" (a track range
//            value..second), "not_for_format" (the format does not take the
//            setting), "one_at_a_time" (setting and other, both encoder
//            settings, go one at a time), "not_with" (setting cannot be given
//            with other), "own_tag" (loopcut writes the tag; detail: what
//            gives it), "tag_of_option" (detail: the named option that sets
//            it), "tag_not_held", "value_not_held" (detail: the noncharacter,
//            or ""), "not_key_value" (name: the text given), "not_utf8",
//            "unknown_format", "format_left_out" (detail: its title),
//            "cover_too_large" (value bytes, at most most),
//            "cover_not_picture", "cover_damaged" (detail: how, in words)
//   setting  which setting: "repeat", "fade" (value signed: negative for a
//            tail; least..most its seconds), "fade_pattern", "track",
//            "format", "cover", "replaygain", "loop_points", "split",
//            "length", "tag", "endless", or an encoder setting by its row's
//            option ("flac-level", "quality", "bitrate")
//   other    the setting it clashes with (not_with, one_at_a_time), or null
//   format   the format's name it is refused for, or null
//   value, second, least, most   numbers, 0 where they mean nothing
//   listed   the values a setting takes, [] where it has a range
//   place    a tag's place among the tags as the session holds them (the
//            order given, less those refused as given), -1 for none
//   name     a tag's name (capitals), or the text, format name or cover
//            file name given; "" for none
//   tagOption  the named option of the tag ("album"), or null for a --tag
//   detail   as above, "" for none
//   text     the command line's words, for logs and tests only
//
// lc_archive_silent(session, first, end): 1 where the archive, read through
// the host's read, holds only zeros wherever tracks first..end-1 (0-based)
// lie, as the command line warns of it ("probably not the game's music");
// read only up to the first byte that is not zero.
//
// lc_measure_album(session, files, count), after lc_measure of each: the
// album's loudness for lc_loudness_writes; returns 1 where every listed
// file is digital silence (the same warning).
//
// The run's ledger, the command line's order of files: they begin in track
// order, none after a failure; each is settled in track order once it has
// ended; every file after the first failure is discarded, whole or not; with
// the loudness, none goes in place before the album is known, and a failed
// measurement discards them all. Plain data, driven from one thread:
//   ledger = lc_ledger_new(files, oneAtATime, album)   album: 1 with ReplayGain;
//                                            null for more files than a run has (62, each track split)
//   while (lc_ledger_may_begin(ledger)) file = lc_ledger_begin(ledger) ... start it
//   lc_ledger_ended(ledger, file, ok)        as a file's render ends (ok 1 or 0)
//   lc_ledger_stops(ledger, file)            1: the file's work is for nothing, stop it
//   lc_ledger_album_wanted(ledger)           1: the measurement still serves
//   lc_ledger_album_known(ledger) / lc_ledger_album_failed(ledger)
//   then, after every event, until it gives 0:
//     n = lc_ledger_next(ledger); step = n & 7; file = (n >> 3) - 1
//     step 1 place: write the file (its loudness over it); then
//                   lc_ledger_placed(ledger, file, ok); others may be handed
//                   out meanwhile
//     step 2 tell: the file's failure is the run's: say it, remove what it left
//     step 3 tell_album: the measurement's failure is the run's: say it
//     step 4 discard: remove the file, or abort its writing if under way
//   lc_ledger_done(ledger): 1 once nothing is left to begin, end or settle;
//   lc_ledger_succeeded(ledger): 1 where every file is in place;
//   lc_ledger_free(ledger).
#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "shared/json_text.h"

using namespace loopcut;

// The host's side. Offsets go as doubles: exact to 2^53, and no BigInt needed.
EM_JS(int, web_host_read, (double offset, unsigned char* buffer, int32_t n),
      { return Module["loopcutHost"].read(offset, buffer, n); });
EM_JS(int, web_host_write, (double offset, const unsigned char* bytes, int32_t n),
      { return Module["loopcutHost"].write(offset, bytes, n); });
EM_JS(int32_t, web_host_copy, (double offset, double archive_offset, int32_t n),
      { return Module["loopcutHost"].copy(offset, archive_offset, n); });
EM_JS(void, web_host_progress, (double bytes), { Module["loopcutHost"].progress(bytes); });

namespace {

// A track has one file, or, split, two: a file is named by its number,
// 2 x the track's index + its place among the track's files.
constexpr int32_t FILES_PER_TRACK = 2;
constexpr int32_t FILE_SLOTS = FILES_PER_TRACK * TRACK_COUNT;

// What lc_plan_tracks gives each planned file, as numbers.
enum plan_field : int32_t { PLAN_FILE, PLAN_SIZE, PLAN_ESTIMATE, PLAN_FRAMES, PLAN_PASSES, PLAN_FIELDS };

// The options as the command line holds them, before its checks.
struct web_session {
  run_options options = DEFAULT_RUN;
  output_options output;
  // The cover as last chosen, kept across changes of the other options:
  // it enters the module once per choice.
  cover_handle cover;  // where one was taken
  bool cover_chosen = false;
  std::vector<refusal> cover_refused;
  // The refusals of the options as they were given: the format's, and
  // those of the tags since the output was last cleared.
  std::vector<refusal> format_refused;
  std::vector<refusal> given_refused;
  std::string archive_name = ARCHIVE_NAME;
  std::string text;  // the last text handed out
  // The files planned at the last lc_plan_tracks: their numbers, their names.
  std::vector<double> plan_numbers;
  std::string plan_names;
  // The fade's gains, made once for the options they were made for.
  fade_gain_table gains;
  int32_t gains_pattern = -1;
  int32_t gains_frames = -1;
  // Each file's loudness, once measured in this session.
  std::vector<loudness_meter> meters = std::vector<loudness_meter>(FILE_SLOTS, loudness_meter{nullptr, 0});
  album_measurement album = {0, 0, false};
  // The last piece encoded here, and the last MD5, until the next.
  encoded_piece piece;
  unsigned char md5[MD5_BYTES] = {};
  // The stream being joined here, from lc_join_start to lc_join_finish.
  track_plan join_plan;
  piece_plan join_pieces;
  sink_handle join_out;
  piece_join join;
};

const char* hand_out(web_session* session, std::string text) {
  session->text = std::move(text);
  return session->text.c_str();
}

bool valid_track(int32_t index) { return index >= 0 && index < TRACK_COUNT; }

const cover_image* session_cover(const web_session* session) {
  return session->output.cover ? session->cover.get() : nullptr;
}

// The plan of file number `file`, into `*plan`: false where the options
// give its track no such file.
bool file_plan(web_session* session, int32_t file, track_plan* plan) {
  if (file < 0 || file >= FILE_SLOTS) return false;
  std::vector<track_plan> files =
      plan_track_files(file / FILES_PER_TRACK, session->options, session->output, session_cover(session));
  const auto place = static_cast<size_t>(file % FILES_PER_TRACK);
  if (place >= files.size()) return false;
  *plan = std::move(files[place]);
  return true;
}

std::span<const double> session_gains(web_session* session) {
  const int32_t frames = fade_window_frames(session->options);
  if (frames != session->gains_frames || session->options.fade_pattern != session->gains_pattern) {
    session->gains = run_fade_gains(session->options);
    session->gains_frames = frames;
    session->gains_pattern = session->options.fade_pattern;
  }
  return session->gains;
}

int read_archive(void*, int64_t offset, unsigned char* buffer, int32_t n) {
  return web_host_read(static_cast<double>(offset), buffer, n);
}

int write_file(void*, int64_t offset, const unsigned char* bytes, size_t n) {
  return web_host_write(static_cast<double>(offset), bytes, static_cast<int32_t>(n));
}

int32_t copy_archive(void*, int64_t offset, int64_t archive_offset, int32_t n) {
  return web_host_copy(static_cast<double>(offset), static_cast<double>(archive_offset), n);
}

void count_progress(void*, int64_t bytes) { web_host_progress(static_cast<double>(bytes)); }

std::string json_or_null(const char* text) { return text != nullptr ? json_string(text) : "null"; }

// The refusals as the page reads them: one record of plain values each.
std::string refusals_json(const std::vector<refusal>& refusals) {
  std::string json = "[";
  for (const refusal& why : refusals) {
    std::string listed;
    for (const int32_t value : why.listed) listed += (listed.empty() ? "" : ",") + std::to_string(value);
    json += std::string(json.size() > 1 ? "," : "") + "{\"code\":" + json_string(refusal_code_name(why.code)) +
            ",\"setting\":" + json_string(refusal_setting_name(why.setting, why.option)) +
            ",\"other\":" +
            (why.other != setting_id::none ? json_string(refusal_setting_name(why.other, why.other_option)) : "null") +
            ",\"format\":" + json_or_null(why.format != nullptr ? describe_format(*why.format).name : nullptr) +
            ",\"value\":" + std::to_string(why.value) + ",\"second\":" + std::to_string(why.second) +
            ",\"least\":" + std::to_string(why.least) + ",\"most\":" + std::to_string(why.most) +
            ",\"listed\":[" + listed + "],\"place\":" + std::to_string(why.place) +
            ",\"name\":" + json_string(why.name) + ",\"tagOption\":" + json_or_null(why.tag_option) +
            ",\"detail\":" + json_string(why.detail) + ",\"text\":" + json_string(refusal_text(why)) + "}";
  }
  return json + "]";
}

// The command line's message for a render or a measurement that failed.
std::string failure_line(web_session* session, const track_plan& plan, render_result result,
                         const output_sink* out) {
  if (result.error == ENOMEM) return "out of memory\n";
  if (result.failed == failed_stream::archive) {
    return "cannot read " + session->archive_name + ": " + error_text(result.error) + "\n";
  }
  const char* why = out != nullptr ? sink_failure_text(*out) : error_text(result.error);
  return "cannot write " + plan.file_name + ": " + why + "\n";
}

// Gives up the stream being joined, if any.
void end_join(web_session* session) {
  if (session->join.state != nullptr) finish_join(session->join, nullptr, false);
  session->join.state = nullptr;
  session->join_out = {};
}

// The join's failure, as the sink keeps it, ending the join.
const char* join_failed(web_session* session) {
  const std::string line = failure_line(session, session->join_plan, {failed_stream::output, 0}, session->join_out.get());
  end_join(session);
  return hand_out(session, line);
}

}  // namespace

extern "C" {

// ---- Sessions

// A new session, or null where there is no memory for one.
EMSCRIPTEN_KEEPALIVE web_session* lc_session_new() { return new (std::nothrow) web_session; }

EMSCRIPTEN_KEEPALIVE void lc_session_free(web_session* session) {
  for (loudness_meter& meter : session->meters) free_meter(meter);
  end_join(session);
  delete session;
}

// ---- The catalogue

EMSCRIPTEN_KEEPALIVE int32_t lc_track_count() { return TRACK_COUNT; }
EMSCRIPTEN_KEEPALIVE int32_t lc_archive_bytes() { return ARCHIVE_BYTES; }
EMSCRIPTEN_KEEPALIVE int32_t lc_track_start(int32_t index) {
  return valid_track(index) ? catalogue_track(index).start : -1;
}
EMSCRIPTEN_KEEPALIVE int32_t lc_track_loop_start(int32_t index) {
  return valid_track(index) ? catalogue_track(index).loop_start : -1;
}
EMSCRIPTEN_KEEPALIVE int32_t lc_track_loop_end(int32_t index) {
  return valid_track(index) ? catalogue_track(index).loop_end : -1;
}
EMSCRIPTEN_KEEPALIVE const char* lc_track_title(web_session* session, int32_t index) {
  return hand_out(session, valid_track(index) ? track_title(index) : "");
}

// ---- The formats and their settings, for the page's fields

EMSCRIPTEN_KEEPALIVE int32_t lc_format_count() { return static_cast<int32_t>(output_formats().size()); }

const output_format* format_at(int32_t place) {
  const auto formats = output_formats();
  return place >= 0 && static_cast<size_t>(place) < formats.size() ? formats[static_cast<size_t>(place)] : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* lc_format_name(int32_t place) {
  const output_format* format = format_at(place);
  return format != nullptr ? describe_format(*format).name : "";
}
EMSCRIPTEN_KEEPALIVE const char* lc_format_summary(int32_t place) {
  const output_format* format = format_at(place);
  return format != nullptr ? describe_format(*format).summary : "";
}
// Bits: 1 it holds a cover, 2 it takes loudness tags, 4 its settings are
// alternatives, 8 its size is exact, 16 it holds any tag, 32 it marks the loop.
EMSCRIPTEN_KEEPALIVE int32_t lc_format_traits(int32_t place) {
  const output_format* format = format_at(place);
  if (format == nullptr) return 0;
  const format_facts facts = describe_format(*format);
  return (facts.holds_cover ? 1 : 0) | (facts.takes_loudness ? 2 : 0) | (facts.one_setting ? 4 : 0) |
         (facts.exact_size ? 8 : 0) | (facts.holds_any_tag ? 16 : 0) | (facts.marks_loop ? 32 : 0);
}
EMSCRIPTEN_KEEPALIVE int32_t lc_format_holds_tag(int32_t place, const char* name) {
  const output_format* format = format_at(place);
  return format != nullptr && format_holds_tag(*format, name) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t lc_setting_count(int32_t place) {
  const output_format* format = format_at(place);
  return format != nullptr ? static_cast<int32_t>(describe_format(*format).settings.size()) : 0;
}

const format_setting* setting_at(int32_t place, int32_t setting) {
  const output_format* format = format_at(place);
  if (format == nullptr) return nullptr;
  const std::span<const format_setting> settings = describe_format(*format).settings;
  return setting >= 0 && static_cast<size_t>(setting) < settings.size() ? &settings[static_cast<size_t>(setting)] : nullptr;
}

EMSCRIPTEN_KEEPALIVE const char* lc_setting_option(int32_t place, int32_t setting) {
  const format_setting* found = setting_at(place, setting);
  return found != nullptr ? found->option : "";
}
// 0 min, 1 max, 2 the default (NO_SETTING for none), 3 the count of listed
// values, 4 + k the k-th listed value.
EMSCRIPTEN_KEEPALIVE int32_t lc_setting_number(int32_t place, int32_t setting, int32_t which) {
  const format_setting* found = setting_at(place, setting);
  if (found == nullptr) return NO_SETTING;
  switch (which) {
    case 0: return found->min;
    case 1: return found->max;
    case 2: return found->fallback;
    case 3: return static_cast<int32_t>(found->values.size());
    default: {
      const auto k = static_cast<size_t>(which - 4);
      return k < found->values.size() ? found->values[k] : NO_SETTING;
    }
  }
}

// ---- A run's options, set one by one, then checked as a whole

EMSCRIPTEN_KEEPALIVE void lc_set_run(web_session* session, int32_t repeat, int32_t fade, int32_t pattern) {
  session->options = DEFAULT_RUN;
  session->options.repeat = repeat;
  session->options.fade = fade;
  session->options.fade_pattern = pattern;
}

EMSCRIPTEN_KEEPALIVE void lc_set_archive_name(web_session* session, const char* name) {
  session->archive_name = name;
}

// The format called `name`; its refusals go with the others (lc_refusals).
EMSCRIPTEN_KEEPALIVE void lc_set_format(web_session* session, const char* name) {
  session->format_refused = choose_format(name, &session->output.format);
}

// Everything but the format and the cover back to a run without options.
EMSCRIPTEN_KEEPALIVE void lc_clear_output(web_session* session) {
  const output_format* format = session->output.format;
  session->output = {};
  session->output.format = format;
  session->output.cover = session->cover_chosen;
  session->given_refused.clear();
}

// --OPTION=TEXT for one of the formats' settings, read as the command line
// reads it.
EMSCRIPTEN_KEEPALIVE void lc_add_setting(web_session* session, const char* option, const char* text) {
  session->output.settings.push_back({option, read_whole_number(text)});
}

EMSCRIPTEN_KEEPALIVE void lc_set_flags(web_session* session, int32_t loop_points, int32_t numbered,
                                       int32_t replaygain, int32_t playlist, int32_t split) {
  session->output.loop_points = loop_points != 0;
  session->output.numbered = numbered != 0;
  session->output.replaygain = replaygain != 0;
  session->output.playlist = playlist != 0;
  session->output.split = split != 0;
}

// As --length: each file as many passes as make it last `frames` at least;
// 0 for none. No count (negative, not a number) is none, and one past 2^53
// (longer than any run's files) is 2^53, a whole number of frames.
EMSCRIPTEN_KEEPALIVE void lc_set_length(web_session* session, double frames) {
  constexpr double MOST_FRAMES = 0x1p53;
  session->output.length_frames = frames > 0 ? static_cast<int64_t>(std::min(frames, MOST_FRAMES)) : 0;
}

// A tag in the files, as --album and the others give it (a later one of the
// same option replaces its value); its refusals go with the others
// (lc_refusals): how many it has, 0 where the session holds it.
EMSCRIPTEN_KEEPALIVE int32_t lc_add_tag(web_session* session, const char* name, const char* value) {
  const std::string key = name;
  const tag_option* named = option_for_tag(key);
  const std::vector<refusal> refused = named != nullptr ? set_tag_option(session->output, *named, value)
                                                        : add_tag(session->output, key + "=" + value);
  session->given_refused.insert(session->given_refused.end(), refused.begin(), refused.end());
  return static_cast<int32_t>(refused.size());
}

// A tag as --tag=TEXT gives it, "KEY=VALUE" (always one more, the name in
// capitals); as lc_add_tag.
EMSCRIPTEN_KEEPALIVE int32_t lc_add_tag_text(web_session* session, const char* text) {
  const std::vector<refusal> refused = add_tag(session->output, text);
  session->given_refused.insert(session->given_refused.end(), refused.begin(), refused.end());
  return static_cast<int32_t>(refused.size());
}

// The most bytes a cover may hold: a larger file is refused by its size alone.
EMSCRIPTEN_KEEPALIVE double lc_cover_most_bytes() { return static_cast<double>(MAX_COVER_BYTES); }

// The cover chosen: a file called `name` of `size` bytes, of which `n` are
// at `bytes` (none where it is too large to be read); `size` < 0 for none.
// Its refusals are kept, with the others (lc_refusals), until the next choice.
EMSCRIPTEN_KEEPALIVE void lc_set_cover(web_session* session, const unsigned char* bytes, int32_t n, double size,
                                        const char* name) {
  session->cover.reset();
  session->cover_chosen = size >= 0;
  session->output.cover = session->cover_chosen;
  session->cover_refused.clear();
  if (!session->cover_chosen) return;
  session->cover_refused = check_cover_size(static_cast<int64_t>(size), name);
  if (session->cover_refused.empty()) {
    session->cover_refused = take_cover(std::vector<unsigned char>(bytes, bytes + n), name, &session->cover);
  }
}

// Every refusal of the options as they stand, as a JSON array of records
// (see the comment block at the top).
EMSCRIPTEN_KEEPALIVE const char* lc_refusals(web_session* session) {
  std::vector<refusal> all = session->format_refused;
  all.insert(all.end(), session->given_refused.begin(), session->given_refused.end());
  all.insert(all.end(), session->cover_refused.begin(), session->cover_refused.end());
  // Against a format that was refused, only the checks that need no format.
  const std::vector<refusal> checked = session->format_refused.empty() ? check_output(session->options, session->output)
                                                                       : check_options(session->options);
  all.insert(all.end(), checked.begin(), checked.end());
  return hand_out(session, refusals_json(all));
}

// ---- Each file's plan, for checked options

// Plans every file of the tracks [first, end) at once (all 31 for 0, 31),
// kept in the session until the next call: the number of files (a split
// track has two, its intro's and its loop's, or only the loop's).
// lc_plan_numbers then gives PLAN_FIELDS numbers for each, lc_plan_names
// their names, one a line.
EMSCRIPTEN_KEEPALIVE int32_t lc_plan_tracks(web_session* session, int32_t first, int32_t end) {
  session->plan_numbers.clear();
  session->plan_names.clear();
  for (int32_t index = std::max(first, 0); index < std::min(end, TRACK_COUNT); ++index) {
    const std::vector<track_plan> files =
        plan_track_files(index, session->options, session->output, session_cover(session));
    for (size_t place = 0; place < files.size(); ++place) {
      const track_plan& plan = files[place];
      const double numbers[PLAN_FIELDS] = {static_cast<double>(index * FILES_PER_TRACK + static_cast<int32_t>(place)),
                                           static_cast<double>(plan.size), static_cast<double>(plan.estimate),
                                           static_cast<double>(plan.encoding.data_bytes / BYTES_PER_FRAME),
                                           static_cast<double>(plan.options.repeat)};
      session->plan_numbers.insert(session->plan_numbers.end(), numbers, numbers + PLAN_FIELDS);
      session->plan_names += plan.file_name + "\n";
    }
  }
  return static_cast<int32_t>(session->plan_numbers.size() / PLAN_FIELDS);
}
EMSCRIPTEN_KEEPALIVE int32_t lc_plan_field_count() { return PLAN_FIELDS; }
EMSCRIPTEN_KEEPALIVE const double* lc_plan_numbers(web_session* session) { return session->plan_numbers.data(); }
EMSCRIPTEN_KEEPALIVE const char* lc_plan_names(web_session* session) { return session->plan_names.c_str(); }
EMSCRIPTEN_KEEPALIVE int32_t lc_plan_exact(web_session* session) {
  return describe_format(*session->output.format).exact_size ? 1 : 0;
}

// The playlist of the files numbered `files`, and its name.
EMSCRIPTEN_KEEPALIVE const char* lc_playlist_text(web_session* session, const int32_t* files, int32_t count) {
  std::vector<track_plan> listed;
  for (int32_t i = 0; i < count; ++i) {
    track_plan plan;
    if (file_plan(session, files[i], &plan)) listed.push_back(std::move(plan));
  }
  return hand_out(session, playlist_text(listed));
}
EMSCRIPTEN_KEEPALIVE const char* lc_playlist_name(web_session* session) {
  return hand_out(session, playlist_name(session->output));
}

// The loop table of every file for the session's checked options, as the
// command line's --list=json gives it, or with `csv` as --list=csv.
EMSCRIPTEN_KEEPALIVE const char* lc_loop_table(web_session* session, int32_t csv) {
  std::vector<track_plan> plans;
  for (int32_t index = 0; index < TRACK_COUNT; ++index) {
    for (track_plan& plan : plan_track_files(index, session->options, session->output, session_cover(session))) {
      plans.push_back(std::move(plan));
    }
  }
  const output_format& format = *session->output.format;
  return hand_out(session, csv != 0 ? loop_table_csv(format, plans) : loop_table_json(format, plans));
}

// ---- Rendering and measuring, through the host

const char* NO_SUCH_FILE = "no such file\n";

// File `file`'s whole content through the host's write (and, where
// `copies`, its copy of archive bytes): "" or the command line's line for
// the failure.
EMSCRIPTEN_KEEPALIVE const char* lc_render(web_session* session, int32_t file, int32_t copies) {
  track_plan plan;
  if (!file_plan(session, file, &plan)) return hand_out(session, NO_SUCH_FILE);
  const sink_handle out = open_sink({write_file, copies != 0 ? copy_archive : nullptr, session, true});
  const render_result result = render_track(plan, {read_archive, session, nullptr}, session_gains(session), *out,
                                            {nullptr, count_progress, session});
  if (result.failed == failed_stream::none) return "";
  return hand_out(session, failure_line(session, plan, result, result.failed == failed_stream::output ? out.get() : nullptr));
}

// Measures file `file`'s loudness into the session: "" or the failure's line.
EMSCRIPTEN_KEEPALIVE const char* lc_measure(web_session* session, int32_t file) {
  track_plan plan;
  if (!file_plan(session, file, &plan)) return hand_out(session, NO_SUCH_FILE);
  loudness_meter& meter = session->meters[static_cast<size_t>(file)];
  free_meter(meter);
  const render_result result = measure_track(plan, {read_archive, session, nullptr}, session_gains(session), &meter,
                                             {nullptr, count_progress, session});
  if (result.failed == failed_stream::none) return "";
  free_meter(meter);
  return hand_out(session, failure_line(session, plan, result, nullptr));
}

// Whether file `file` is measured in this session.
bool measured(const web_session* session, int32_t file) {
  return file >= 0 && file < FILE_SLOTS && session->meters[static_cast<size_t>(file)].state != nullptr;
}

// The album's loudness and peak from the measured files listed in `files`:
// 1 where every one of them is digital silence, else 0.
EMSCRIPTEN_KEEPALIVE int32_t lc_measure_album(web_session* session, const int32_t* files, int32_t count) {
  std::vector<loudness_meter> meters;
  for (int32_t i = 0; i < count; ++i) {
    if (measured(session, files[i])) meters.push_back(session->meters[static_cast<size_t>(files[i])]);
  }
  session->album = measure_album(meters);
  return session->album.silent ? 1 : 0;
}

// The writes that give file `file` (rendered with the session's options) its
// measured loudness tags, handed to the host's write as they would go to
// the file: "" or why not.
EMSCRIPTEN_KEEPALIVE const char* lc_loudness_writes(web_session* session, int32_t file) {
  track_plan plan;
  if (!measured(session, file) || !file_plan(session, file, &plan)) return hand_out(session, "the file is not measured\n");
  const std::vector<tag> tags =
      track_loudness_tags(*plan.format, session->meters[static_cast<size_t>(file)], session->album);
  const sink_handle out = open_sink({write_file, nullptr, session, true});
  if (write_loudness(plan, tags, *out) && sink_flush(*out)) return "";
  return hand_out(session, "cannot write " + plan.file_name + ": " + sink_failure_text(*out) + "\n");
}

// Whether the archive, read through the host, is digital silence wherever
// the tracks [first, end) lie (0-based): 1 or 0.
EMSCRIPTEN_KEEPALIVE int32_t lc_archive_silent(web_session* session, int32_t first, int32_t end) {
  if (first < 0 || end > TRACK_COUNT || first > end) return 0;
  return archive_is_silent({read_archive, session, nullptr}, {first, end}) ? 1 : 0;
}

// ---- The run's ledger (see the comment block at the top)

// A ledger of `files` files, or null where the count is more than a run has
// or there is no memory for one.
EMSCRIPTEN_KEEPALIVE run_ledger* lc_ledger_new(int32_t files, int32_t one_at_a_time, int32_t album) {
  if (files < 0 || files > FILE_SLOTS) return nullptr;
  return new (std::nothrow) run_ledger(start_ledger(files, one_at_a_time != 0, album != 0));
}
EMSCRIPTEN_KEEPALIVE void lc_ledger_free(run_ledger* ledger) { delete ledger; }

bool valid_file(const run_ledger* ledger, int32_t file) {
  return file >= 0 && static_cast<size_t>(file) < ledger->files.size();
}

EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_may_begin(const run_ledger* ledger) { return ledger_may_begin(*ledger) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_begin(run_ledger* ledger) {
  return ledger_may_begin(*ledger) ? ledger_begin(*ledger) : -1;
}
EMSCRIPTEN_KEEPALIVE void lc_ledger_ended(run_ledger* ledger, int32_t file, int32_t ok) {
  if (valid_file(ledger, file) && ledger->files[static_cast<size_t>(file)] == ledger_file::begun) {
    ledger_ended(*ledger, file, ok != 0);
  }
}
EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_stops(const run_ledger* ledger, int32_t file) {
  return ledger_stops(*ledger, file) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_album_wanted(const run_ledger* ledger) {
  return ledger_album_wanted(*ledger) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void lc_ledger_album_known(run_ledger* ledger) {
  if (ledger->album == album_state::pending) ledger_album_known(*ledger);
}
EMSCRIPTEN_KEEPALIVE void lc_ledger_album_failed(run_ledger* ledger) {
  if (ledger->album == album_state::pending) ledger_album_failed(*ledger);
}
// The next step, as one number: the step (0 none, 1 place, 2 tell, 3
// tell_album, 4 discard) plus 8 times the file's place plus one.
EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_next(run_ledger* ledger) {
  const ledger_step next = ledger_next(*ledger);
  return static_cast<int32_t>(next.step) + 8 * (next.file + 1);
}
EMSCRIPTEN_KEEPALIVE void lc_ledger_placed(run_ledger* ledger, int32_t file, int32_t ok) {
  if (valid_file(ledger, file)) ledger_placed(*ledger, file, ok != 0);
}
EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_done(const run_ledger* ledger) { return ledger_done(*ledger) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int32_t lc_ledger_succeeded(const run_ledger* ledger) {
  return ledger_succeeded(*ledger) ? 1 : 0;
}

// ---- FLAC in pieces, the command line's: a file's pieces encoded on any
// sessions, its audio's MD5 on one, joined in order on one, through its
// host's write, into the bytes lc_render writes.
//   n = lc_piece_count(session, file)    0: the file goes whole (lc_render)
//   lc_render_piece(session, file, k)    "" or the failure's line; the piece is
//     then lc_piece_bytes/lc_piece_size, its frames' sizes (uint32 each)
//     lc_piece_frames/lc_piece_frame_count, until the next piece
//   lc_render_md5(session, file)         "" or the line; then lc_md5: 16 bytes
//   lc_join_start(session, file), lc_join_piece(session, k, bytes, n, frames,
//     count) for k = 0.. in order, lc_join_finish(session, md5): "" or the
//     line; the first failure ends the join.

EMSCRIPTEN_KEEPALIVE int32_t lc_piece_count(web_session* session, int32_t file) {
  track_plan plan;
  if (!file_plan(session, file, &plan)) return 0;
  const piece_plan pieces = plan_pieces(plan);
  return pieces.count > 1 ? pieces.count : 0;
}

EMSCRIPTEN_KEEPALIVE const char* lc_render_piece(web_session* session, int32_t file, int32_t k) {
  track_plan plan;
  if (!file_plan(session, file, &plan)) return hand_out(session, NO_SUCH_FILE);
  const render_result result = encode_piece(plan, plan_pieces(plan), k, {read_archive, session, nullptr},
                                            session_gains(session), &session->piece,
                                            {nullptr, count_progress, session});
  if (result.failed == failed_stream::none) return "";
  return hand_out(session, failure_line(session, plan, result, nullptr));
}
EMSCRIPTEN_KEEPALIVE const unsigned char* lc_piece_bytes(web_session* session) { return session->piece.bytes.data(); }
EMSCRIPTEN_KEEPALIVE int32_t lc_piece_size(web_session* session) {
  return static_cast<int32_t>(session->piece.bytes.size());
}
EMSCRIPTEN_KEEPALIVE const uint32_t* lc_piece_frames(web_session* session) {
  return session->piece.frame_bytes.data();
}
EMSCRIPTEN_KEEPALIVE int32_t lc_piece_frame_count(web_session* session) {
  return static_cast<int32_t>(session->piece.frame_bytes.size());
}

EMSCRIPTEN_KEEPALIVE const char* lc_render_md5(web_session* session, int32_t file) {
  track_plan plan;
  if (!file_plan(session, file, &plan)) return hand_out(session, NO_SUCH_FILE);
  // Its pass is counted by no progress: the pieces count the audio.
  const render_result result =
      track_audio_md5(plan, {read_archive, session, nullptr}, session_gains(session), session->md5);
  if (result.failed == failed_stream::none) return "";
  return hand_out(session, failure_line(session, plan, result, nullptr));
}
EMSCRIPTEN_KEEPALIVE const unsigned char* lc_md5(web_session* session) { return session->md5; }

EMSCRIPTEN_KEEPALIVE const char* lc_join_start(web_session* session, int32_t file) {
  end_join(session);
  if (!file_plan(session, file, &session->join_plan)) return hand_out(session, NO_SUCH_FILE);
  session->join_pieces = plan_pieces(session->join_plan);
  session->join_out = open_sink({write_file, nullptr, session, true});
  if (!start_join(session->join_plan, session->join_pieces, *session->join_out, &session->join)) {
    return join_failed(session);
  }
  return "";
}

EMSCRIPTEN_KEEPALIVE const char* lc_join_piece(web_session* session, int32_t k, const unsigned char* bytes, int32_t n,
                                               const uint32_t* frames, int32_t count) {
  if (session->join_out == nullptr) return hand_out(session, NO_SUCH_FILE);
  encoded_piece piece;
  piece.index = k;
  piece.bytes.assign(bytes, bytes + n);
  piece.frame_bytes.assign(frames, frames + count);
  return join_piece(session->join, piece) ? "" : join_failed(session);
}

EMSCRIPTEN_KEEPALIVE const char* lc_join_finish(web_session* session, const unsigned char* md5) {
  if (session->join_out == nullptr) return hand_out(session, NO_SUCH_FILE);
  const bool finished = finish_join(session->join, md5, true);  // which frees the join's state
  session->join.state = nullptr;
  if (!finished) return join_failed(session);
  session->join_out = {};
  return "";
}

}  // extern "C"
