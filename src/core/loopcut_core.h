// The core of loopcut, the same for every front end (the command line, the
// web page), and all that a front end sees of it: the catalogue of tracks,
// the formats as facts, the checks of a run's settings and their refusals as
// data, the plan of each track's file, the rendering of one file from the
// archive into an output sink, and the rules both front ends keep (the
// album's loudness, an archive's silence, the run's ledger). It holds no
// writable state of its own: every call works on what it is given, so
// tracks may be rendered at once on several threads, and one process may
// render any number of times. Everything is in the namespace loopcut; what a
// front end need not see the fields of (a format's row, a sink, a cover) it
// holds by pointer or handle only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shared/types.h"

namespace loopcut {

// ---- The catalogue

// The archive's name in the game's folder.
constexpr const char ARCHIVE_NAME[] = "music.dat";

// The end of the last track: a complete archive holds at least this many bytes.
constexpr int32_t ARCHIVE_BYTES = 567232908;

// Where track `index` (0-based) lies in the archive.
track_entry catalogue_track(int32_t index);

// Track `index`'s title: the catalogue's name without its ".wav".
std::string track_title(int32_t index);

// The most loop passes a file takes.
constexpr int32_t MOST_PASSES = 10;

// A run's settings where none is given: every track, the loop twice, no fade.
constexpr run_options DEFAULT_RUN = {
    .repeat = 2, .fade = 0, .fade_pattern = 0, .first_track = 0, .last_track = TRACK_COUNT};

// What of a track a file holds: all of it, or, split, its intro or one pass
// of its loop. Played one after the other, the intro and then the loop
// again and again, the two give the samples of the whole track's file.
enum class split_part { whole, intro, loop };

// The title of track `index`'s file (its TITLE tag): the track's, followed
// for a part of a split track by " - intro" or " - loop".
std::string part_title(int32_t index, split_part part);

// The number of audio bytes of a file of the track at `entry`: the intro,
// options.repeat loop passes and, for a negative fade, the tail.
int32_t track_data_size(const track_entry& entry, const run_options& options);

// ---- Failures in words

// The text of an errno value, as strerror gives it, or of one of the tool's
// own codes (ENDED_EARLY, NOT_A_REGULAR_FILE, ENCODER_REFUSED). Safe on any
// thread; the text stays as it is for the process's life, whatever is asked
// later. A code no system gives (outside 0-255) reads "Unknown error".
const char* error_text(int error);

// ---- The formats

// A row of the format table: one output format, its encoder and everything
// the core needs of it. A front end holds rows by pointer and learns of
// them by describe_format.
struct output_format;

// WAV, the default format.
extern const output_format WAV_FORMAT;

// A value that no setting takes: "not given", for a setting without a default.
constexpr int32_t NO_SETTING = INT32_MIN;

// The most settings one format takes.
constexpr int MAX_FORMAT_SETTINGS = 4;

// One encoder setting of a format, named like the option of the format's
// reference encoder: the command line's option for it (--OPTION=VALUE), its
// name in messages, the values it accepts (min to max, and of those only
// `values` where that list is not empty), the one it uses when none is given
// (NO_SETTING for none), and its line of the usage text. Formats may share an
// option (Ogg Vorbis's and MP3's --quality), each with its own range.
struct format_setting {
  const char* option;      // "quality"
  const char* label;       // "quality", as in "quality must be -1 to 10"
  const char* value_name;  // "Q", as in --quality=Q
  const char* help;
  int32_t min;
  int32_t max;
  int32_t fallback;
  std::span<const int32_t> values = {};
};

// What a front end may know of a format.
struct format_facts {
  const char* name;       // as typed after --format=
  const char* extension;  // of its files, with the dot
  const char* summary;    // for the usage text
  int32_t stream_rate;    // its streams' sample rate: SAMPLE_RATE, or Opus's 48000
  bool encodes;           // its files are encoded, work for the processor (worth worker threads)
  bool exact_size;        // a plan's size is the file's, not the most it may take
  bool estimates_size;    // a plan's estimate lies below its size (a lossy bound)
  bool holds_cover;
  bool takes_loudness;    // --replaygain
  bool marks_loop;        // --loop-points
  bool holds_any_tag;     // else only some (format_holds_tag)
  bool one_setting;       // its settings are alternatives: one at a time
  bool streams_endlessly; // its samples as they are: a stream of the loop for ever (render_endless_track)
  // A stream of it (a target that cannot seek) holds its file's very bytes,
  // so that a file's loudness can go in on the way out; else the stream gets
  // its loudness at once.
  bool stream_is_file;
  std::span<const format_setting> settings;
};
format_facts describe_format(const output_format& format);

// Whether the format can hold a tag of this name.
bool format_holds_tag(const output_format& format, const std::string& name);

// Every format of this build, in the order the usage text lists them.
std::span<const output_format* const> output_formats();

// The options of every setting of this build's formats, each once, in the
// order of the formats and of their settings ("flac-level", "quality",
// "bitrate").
std::vector<const char*> setting_options();

// The format called `name`, in any case ("flac", "FLAC"), or nullptr.
const output_format* find_format(const char* name);

// Where `name`, in any case, is a format that this build was made without
// (its library was missing), its own name ("FLAC"), so that it can be told
// apart from a misspelt one; otherwise nullptr.
const char* format_left_out(const char* name);

// The place of the setting that `option` names among the format's, or -1
// where the format takes no such setting.
int find_setting(const output_format& format, const char* option);

// A count of the archive's 44.1 kHz frames at a stream's `rate`, to the
// nearest sample (Opus streams run at 48 kHz: 160/147, and with 147 odd no
// count lies halfway).
constexpr int64_t at_stream_rate(int32_t rate, int64_t frames) {
  return (frames * rate + SAMPLE_RATE / 2) / SAMPLE_RATE;
}

// The name of track `index`'s file in `format`: its part's title and the
// format's extension, after the two-digit track number and a blank where
// `numbered` ("01 始まりの朝 - intro.wav").
std::string output_file_name(int32_t index, const output_format& format, bool numbered, split_part part);

// ---- Tags and the cover

// One tag of a file: a Vorbis-comment name in capitals (TITLE, TRACKNUMBER,
// ...) and a UTF-8 value; each format writes them its own way.
struct tag {
  std::string name;
  std::string value;
  const char* option = nullptr;  // the named option that set it ("comment"), or nullptr (--tag, the tool)
};

// A front cover: a PNG or JPEG picture's bytes and what its header says,
// read once for every file of a run (take_cover).
struct cover_image;
void free_cover(cover_image* cover);
struct cover_deleter {
  void operator()(cover_image* cover) const { free_cover(cover); }
};
using cover_handle = std::unique_ptr<cover_image, cover_deleter>;

// The most a cover may hold: what a FLAC picture block's 24-bit length leaves.
constexpr int64_t MAX_COVER_BYTES = (int64_t{1} << 24) - 1 - 1024;

// The tags that options of their own set (--album=TEXT), each with its
// option's name and line of the usage text; every other tag a --tag.
struct tag_option {
  const char* option;
  const char* tag;
  const char* help;
};
constexpr tag_option TAG_OPTIONS[] = {
    {"album", "ALBUM", "the ALBUM tag, and the playlist's name"},
    {"artist", "ARTIST", "the ARTIST tag"},
    {"album-artist", "ALBUMARTIST", "the ALBUMARTIST tag"},
    {"date", "DATE", "the DATE tag (a year, say)"},
    {"genre", "GENRE", "the GENRE tag"},
    {"comment", "COMMENT", "the COMMENT tag"},
};

// The option of TAG_OPTIONS that sets the tag `name`, or nullptr.
const tag_option* option_for_tag(const std::string& name);

// ---- A run's settings

// A setting as a front end gives it: the option that names it ("quality")
// and its value (INVALID_NUMBER for text that is no number).
struct given_setting {
  std::string option;
  int32_t value;
};

// A value that is no whole decimal number.
constexpr int32_t INVALID_NUMBER = INT32_MIN + 1;

// A whole decimal number with an optional minus sign, as a setting takes
// it, or INVALID_NUMBER for any other text. Leading zeros count for nothing;
// a number too large for any range reads as the largest.
int32_t read_whole_number(const char* text);

// Everything beside run_options that decides what a run's files hold.
struct output_options {
  const output_format* format = &WAV_FORMAT;
  std::vector<given_setting> settings;  // in the order given; a later one of an option wins
  bool loop_points = false;             // mark the loop's first pass in every file
  bool numbered = false;                // file names begin with the track number
  bool replaygain = false;              // measure the loudness and tag it
  bool playlist = false;                // an .m3u8 playlist of the files
  bool cover = false;                   // a front cover goes into every file
  std::vector<tag> tags;                // the user's tags, in the order the files are to hold them
  // Each track as two files, its intro and one pass of its loop, for a player
  // or an engine that chains them itself (split_part).
  bool split = false;
  // Where not 0: each track gets the fewest loop passes, 1 to 10, whose file
  // lasts at least this many frames; ten where none does.
  int64_t length_frames = 0;
};

// The 0-based indices [first, end) of the tracks a run selects.
struct track_range {
  int32_t first;
  int32_t end;
};

// The tracks that checked options select: all of them without a track option.
track_range selected_tracks(const run_options& options);

// ---- Refusals: why settings cannot be taken, as data
//
// Every check gives each refusal it finds, not only the first, as a record:
// what is wrong (its code), which setting it concerns, and the values that
// matter (the bounds, the value given). A front end words them its own way
// from those, or as the command line does with refusal_text. A command line
// prints the first: the checks give them in the order it checks.

// What is wrong.
enum class refusal_code {
  out_of_range,      // `value` lies outside [least, most]
  not_listed,        // `value` is none of `listed`
  backwards,         // a track range whose first track, `value`, comes after its last, `second`
  not_for_format,    // `format` does not take the setting (which formats do follows from it)
  one_at_a_time,     // `format` takes `option` or `other_option`, not both
  not_with,          // the setting cannot be given with `other`
  own_tag,           // loopcut writes the tag itself; `detail`: what gives its value ("--loop-points")
  tag_of_option,     // the tag is one that a named option sets; `detail`: that option ("comment")
  tag_not_held,      // `format` cannot hold a tag of this name
  value_not_held,    // `format`'s encoder refuses the value; `detail`: the first noncharacter in it, or ""
  not_key_value,     // a --tag that is no KEY=VALUE; `name`: the text given
  not_utf8,          // a tag's value that is no UTF-8 text
  unknown_format,    // no format has the name `name`
  format_left_out,   // this build lacks the format `name`; `detail`: its title ("Ogg Vorbis")
  cover_too_large,   // `value` bytes, at most `most`
  cover_not_picture, // neither PNG nor JPEG; `detail`: the words of it
  cover_damaged,     // `detail`: how ("its PNG header is missing")
};

// Which setting a refusal concerns: one of the run's, or `encoder`, one of
// the format row's settings, named by its option ("quality").
enum class setting_id {
  none,
  repeat,
  fade,
  fade_pattern,
  track,
  format,
  encoder,
  cover,
  replaygain,
  loop_points,
  split,
  length,
  tag,
  endless,
};

struct refusal {
  refusal_code code = refusal_code::out_of_range;
  setting_id setting = setting_id::none;
  const char* option = nullptr;          // an encoder setting's option, as its row names it
  setting_id other = setting_id::none;   // not_with, one_at_a_time: what it cannot be given with
  const char* other_option = nullptr;    // one_at_a_time: the other encoder setting's option
  const output_format* format = nullptr; // the format it is refused for
  int64_t value = 0;                     // the value given
  int64_t second = 0;                    // backwards: the range's last track
  int64_t least = 0;                     // the bounds the value must keep to
  int64_t most = 0;
  std::span<const int32_t> listed = {};  // not_listed: the values the setting takes
  // A tag's refusal: its place among the tags the checks were given (-1 for
  // one that is not among them), its name, and the named option that set it.
  int32_t place = -1;
  std::string name = {};                 // the tag's name; or the text, format name or cover file given
  const char* tag_option = nullptr;      // "album", or nullptr for a --tag
  std::string detail = {};               // see refusal_code
};

// A refusal as the command line words it, without a line end:
// "repeat must be 1-10", "option --quality applies to ogg and mp3, not wav",
// "cannot use cover.png as the cover: it has no PNG end (IEND chunk)".
std::string refusal_text(const refusal& why);

// The names of a refusal's code and setting, for a front end's data:
// "out_of_range", "fade_pattern"; an encoder setting is named by its option.
const char* refusal_code_name(refusal_code code);
const char* refusal_setting_name(setting_id setting, const char* option);

// The first refusal's words with a line end, as the command line prints it,
// or "" where there is none.
std::string first_refusal_text(std::span<const refusal> refusals);

// ---- Settings as a front end gives them

// A --tag's "KEY=VALUE" (KEY in any case), added to `output`'s tags, its
// name in capitals: none, or why it cannot be one (not_key_value, not_utf8).
std::vector<refusal> add_tag(output_options& output, const std::string& text);

// A tag's own option (--album=TEXT): its tag, set to `value`, replacing the
// value an earlier one of the option gave; none, or not_utf8.
std::vector<refusal> set_tag_option(output_options& output, const tag_option& option, const std::string& value);

// The format called `name`, in any case, into `*format`: none, or
// unknown_format, or format_left_out for one this build was made without.
std::vector<refusal> choose_format(const char* name, const output_format** format);

// A front cover from the bytes of its file, called `name` (for the
// words), into `*cover`: none, or why it cannot be one (cover_too_large,
// cover_not_picture, cover_damaged).
std::vector<refusal> take_cover(std::vector<unsigned char> bytes, const std::string& name, cover_handle* cover);

// Whether a cover file of `bytes` bytes is too large, told from its size
// before it is read: none, or cover_too_large.
std::vector<refusal> check_cover_size(int64_t bytes, const std::string& name);

// The four range checks of run_options in the order repeat, fade, pattern,
// track.
std::vector<refusal> check_options(const run_options& options);

// check_options, then the checks of `output` against its format: each
// setting's format and range, settings that exclude each other, the cover,
// the loudness, each tag, the loop marks, and what a split track cannot have.
std::vector<refusal> check_output(const run_options& options, const output_options& output);

// For a stream of the loop for ever (render_endless_track): the format must
// store its samples as they are, with no fade, length, tags, cover, loop
// marks or loudness.
std::vector<refusal> check_endless(const run_options& options, const output_options& output);

// first_refusal_text of check_options and of check_output: the message of
// the first that fails ("repeat must be 1-10\n"), or "" when all pass.
std::string validate_options(const run_options& options);
std::string validate_output(const run_options& options, const output_options& output);

// ---- The plan of a track's file

// What an encoder is told about the one track it writes.
struct track_encoding {
  int32_t data_bytes;        // the track's audio, whole PCM frames
  int32_t loop_start_frame;  // the loop's first pass: its first frame,
  int32_t loop_frames;       // and its length, both in frames of the audio
  bool loop_points;          // mark the loop in the file
  std::vector<tag> tags;     // in the order they are to be written
  // The tags that carry the loudness, written after every other tag and the
  // cover, so that their values can be given last, in place (write_loudness).
  std::vector<tag> loudness;
  // The run's value of each of the format's settings, in the order of its row.
  int32_t settings[MAX_FORMAT_SETTINGS] = {};
  const cover_image* cover = nullptr;  // the front cover, if the run has one
};

struct track_plan {
  const output_format* format;
  int32_t index;             // 0-based
  split_part part;
  std::string file_name;     // in the output folder
  // The archive range the file's audio comes from (the track's, or its
  // part's, as a track of its own) and the settings it is rendered with:
  // the run's, with the passes that --length chose, or one for a part.
  track_entry range;
  run_options options;
  track_encoding encoding;   // what its encoder is told
  int64_t size;              // its exact size where the format knows it, else the most it can take
  // What the room check counts and the listing shows: `size`, or, where the
  // format estimates it, what such a file typically takes.
  int64_t estimate;
};

// The plans of track `index`'s files for checked settings: one, or with
// output.split its intro's and its loop's (only the loop's where it has no
// intro). `cover`, where the run has one, goes into each file. Where the
// run measures the loudness, the tags that carry it (encoding.loudness) hold
// stand-ins as long as any value, until the measurement gives theirs.
std::vector<track_plan> plan_track_files(int32_t index, const run_options& options, const output_options& output,
                                         const cover_image* cover);

// The plan of track `index`'s one file, as plan_track_files gives it without
// output.split.
track_plan plan_track(int32_t index, const run_options& options, const output_options& output,
                      const cover_image* cover);

// The loop passes that track `index` gets for `options` and `output`:
// output.length_frames's choice, or options.repeat.
int32_t planned_passes(int32_t index, const run_options& options, const output_options& output);

// Whether track `index`'s file with `options` (its passes and fade) lasts
// at least `length_frames`.
bool lasts_the_length(int32_t index, const run_options& options, int64_t length_frames);

// An extended M3U playlist of the planned files, which lie beside it: UTF-8,
// each file's length in whole seconds, its title and its name.
std::string playlist_text(std::span<const track_plan> tracks);

// The playlist's name: the album's, where `output` gives one, without the
// characters that a file name cannot hold on Windows; else "playlist.m3u8".
std::string playlist_name(const output_options& output);

// The loop table of the planned files, all in `format`, for programs (a
// game's build): JSON, one record a file (its number, title, name, part,
// intro and loop in the archive's 44.1 kHz frames, the loop at the stream's
// rate where that differs, passes, fade, length, size and estimate), and the
// totals; or CSV with the same columns, the size's kind and both rates,
// lines ended by CR LF, and a total line.
std::string loop_table_json(const output_format& format, std::span<const track_plan> files);
std::string loop_table_csv(const output_format& format, std::span<const track_plan> files);

// The most memory rendering one planned file takes beside what the run
// holds already: its encoder's measured bound (for a library that does not
// check its allocations) and the render's buffers.
int64_t render_memory(const track_plan& plan);

// ---- Rendering a file

// The largest unit read, faded and written at once: one second of audio.
constexpr int32_t CHUNK_BYTES = BYTES_PER_SECOND;

enum class failed_stream { none, archive, output };

// How a render ended. On failure, `failed` names the side that failed and
// `error` holds its errno, or ENDED_EARLY when a read came up short because
// the archive ended.
struct render_result {
  failed_stream failed;
  int error;
};

constexpr render_result RENDER_OK = {failed_stream::none, 0};

// Where a track's audio comes from: `read` fills `buffer` with the `n` archive
// bytes at `offset` and returns 0, or ENDED_EARLY when the archive ends
// first, or the errno of its failure. It keeps no position, so that several
// tracks can read one archive at once.
// Where the gains may still be in the making, `await_gains` returns once
// they are made; a render calls it before it scales a frame.
struct audio_source {
  int (*read)(void* context, int64_t offset, unsigned char* buffer, int32_t n);
  void* context;
  void (*await_gains)(void* context) = nullptr;
};

// What a render asks of whoever runs it, beside the sink: whether to stop
// (asked before every chunk; a render that stops fails with ECANCELED), and
// how many audio bytes it has done since the last call. Either may be null.
struct render_hooks {
  bool (*stop)(void* context) = nullptr;
  void (*progress)(void* context, int64_t bytes) = nullptr;
  void* context = nullptr;
};

// What lies behind a sink. `write_at` puts `n` bytes at `offset` and returns
// 0 or the errno of its failure; a target that cannot seek (a pipe) is asked
// only to write at its end. `copy_at`, where the target can take archive
// bytes by itself (a file, by an in-kernel copy), puts the `n` archive bytes
// at `archive_offset` at `offset` and returns how many it put, from the first
// on; fewer means it stopped, for any reason, and the rest is written as
// usual. nullptr where it cannot.
struct sink_target {
  int (*write_at)(void* context, int64_t offset, const unsigned char* bytes, size_t n);
  int32_t (*copy_at)(void* context, int64_t offset, int64_t archive_offset, int32_t n) = nullptr;
  void* context = nullptr;
  bool seekable = true;
};

// Where a file's bytes go, whatever lies behind it: its target behind a
// buffer of small writes, the position, and the first failure with its own
// words. Every output of the core goes through one.
struct output_sink;
void free_sink(output_sink* sink);
struct sink_deleter {
  void operator()(output_sink* sink) const { free_sink(sink); }
};
using sink_handle = std::unique_ptr<output_sink, sink_deleter>;

// A sink at the start of an empty target.
sink_handle open_sink(sink_target target);

// Hands everything gathered to the target; false after any failure.
bool sink_flush(output_sink& sink);

// Gives back the gathering's room once nothing waits in it: a sink kept for
// a later rewrite (the loudness) holds no buffer meanwhile.
void sink_trim(output_sink& sink);

// The bytes written so far (the furthest position reached).
int64_t sink_length(const output_sink& sink);

// The first failure: 0 for none, an errno (ENOMEM for memory that ran
// out), or ENCODER_REFUSED, whose words are the encoder's; and the failure
// in words, for "cannot write NAME: ...".
int sink_error(const output_sink& sink);
const char* sink_failure_text(const output_sink& sink);

// A run's fade has one curve and one window length: one table of gains,
// made once, serves every track.
struct fade_gain_table {
  std::unique_ptr<double[]> gains;
  int32_t size = 0;
  // The gains as a render takes them.
  operator std::span<const double>() const { return {gains.get(), static_cast<size_t>(size)}; }
};

// The frames of the run's fade window: |fade| x SAMPLE_RATE, 0 without a fade.
int32_t fade_window_frames(const run_options& options);

// The gains that a render takes for a run with these options: the fade
// window's, fade_window_frames of them, or none when the run does not fade.
fade_gain_table run_fade_gains(const run_options& options);

// The same table made in slices: room for an N-frame window's gains, not
// cleared before it is filled (N >= 0; none for N = 0), and the gains of its
// frames first .. first + count - 1 into out[0 .. count), with `pattern`'s
// curve (0 <= first, 0 <= count, first + count <= N). Each gain depends on
// its own frame alone, so a window's table can be filled in slices, in any
// order, at once on several threads.
fade_gain_table fade_gain_storage(int32_t window_frames);
void fill_fade_gains(int32_t pattern, int32_t window_frames, int32_t first, int32_t count, double* out);

// Writes the planned track's whole file into `out`, which stands at the
// start of an empty target: the format's encoder fed with the track's audio
// from `in` (run_fade_gains's `gains` for the run's fade), then finished,
// and every byte handed to the target. Where the format stores the PCM as
// it is and the sink's target can copy, unfaded audio goes from the archive
// to the target directly. On failure, `failed` names the side: the archive's
// read error, or the output's, whose words the sink keeps.
render_result render_track(const track_plan& plan, audio_source in, std::span<const double> gains, output_sink& out,
                           render_hooks hooks = {});

// The track with no end, for a stream (check_endless): its format's stream
// header where it has one, the intro and loop, then the loop again and
// again, until reading or the sink fails, whose failure it returns (EPIPE
// where the reader went away).
render_result render_endless_track(const track_plan& plan, audio_source in, output_sink& out,
                                   render_hooks hooks = {});

// The playlist (playlist_text) written whole through `out`, a sink at the
// start of an empty target.
render_result render_playlist(const std::string& text, output_sink& out);

// A track's loudness being measured: libebur128's state (the core's), and
// the largest sample magnitude so far.
struct loudness_meter {
  void* state;
  int32_t largest_sample;
};

// The most a meter holds from its start to free_meter for a track of
// `frames`: libebur128 takes 0.99 MB at the start and keeps 32 bytes for
// each 100 ms block it measures; a quarter more and half more counted.
constexpr int64_t meter_bytes(int64_t frames) { return (int64_t{5} << 18) + (frames / (SAMPLE_RATE / 10) + 1) * 48; }

void free_meter(loudness_meter& meter);

// Measures the loudness of the very frames that render_track gives `plan`'s
// file, into `*meter`, which it starts (the caller frees it). The hooks as for
// render_track; a meter that cannot have its memory fails with ENOMEM.
render_result measure_track(const track_plan& plan, audio_source in, std::span<const double> gains,
                            loudness_meter* meter, render_hooks hooks = {});

// Gives the file that render_track made of `plan`, whose loudness tags held
// plan_track's stand-ins, the tags `loudness` (track_loudness_tags's, for its
// measured values; fewer, or none, where a value is not to be written), in
// place through `out`, a sink on that file. False with the failure noted in
// `out`.
bool write_loudness(const track_plan& plan, const std::vector<tag>& loudness, output_sink& out);

// ---- The rules both front ends keep to

// The album's loudness, from the measurements of every track it holds
// (measure_track's meters): its integrated loudness in LUFS (minus infinity
// for silence) and its sample peak, as a fraction of full scale; `silent`
// where every track is digital silence (no sample but 0), which a run tells
// as no game's music.
struct album_measurement {
  double lufs;
  double peak;
  bool silent;
};
album_measurement measure_album(std::span<const loudness_meter> meters);

// The loudness tags of a track of the album, measured by `meter`, in
// `format`'s style; none for a track of digital silence, whose gain would
// mean nothing.
std::vector<tag> track_loudness_tags(const output_format& format, const loudness_meter& meter,
                                     const album_measurement& album);

// Whether the archive holds digital silence wherever the tracks [first,
// end) lie (a file of zeros of the right size, say), read from `in` only up
// to the first byte that is not zero, so that music costs a glance. A read
// that fails counts as music: the track's render tells it.
bool archive_is_silent(audio_source in, track_range tracks);

// The run's ledger: the order its files keep, whatever threads or workers
// make them. Files begin in track order, none after a failure; each is
// settled in track order once it has ended: put in place, or, for the first
// that failed, its failure told; every file after the first failure is
// discarded, whole or not. Where the run tags the loudness, no file goes in
// place before the album's loudness is known, and a measurement that fails
// discards them all, its failure told unless a file had failed before it.
// Plain data that a front end drives from one thread (or under one lock):
// it starts nothing and waits for nothing.
//
//   run_ledger ledger = start_ledger(files, one_at_a_time, album);
//   while (ledger_may_begin(ledger)) { k = ledger_begin(ledger); ...start file k... }
//   // as file k ends:        ledger_ended(ledger, k, ok);
//   // as the album is known: ledger_album_known(ledger) (or ledger_album_failed)
//   for (ledger_step s = ledger_next(ledger); s.step != settle_step::none; s = ledger_next(ledger)) {
//     ...place s.file (then ledger_placed), tell its failure, tell the album's, or discard it...
//   }
//   // until ledger_done(ledger); ledger_succeeded(ledger) says whether every file is in place.
enum class ledger_file : uint8_t {
  waiting,    // not begun
  begun,      // being made
  ended,      // made, waiting its turn (and the album's loudness)
  failed,     // ended in a failure
  placing,    // handed out to be put in place
  placed,     // in place
  told,       // its failure was the run's, told
  discarded,  // after a failure: removed, whole or not
};
enum class album_state : uint8_t { none, pending, known, failed };

struct run_ledger {
  std::vector<ledger_file> files;  // in track order
  // A file begins only once the one before it is settled (a run that counts
  // on the room each replaced file gives back).
  bool one_at_a_time = false;
  album_state album = album_state::none;
  int32_t begun = 0;           // files begun: the next to begin is this one
  int32_t first_failure = -1;  // the first file, by its place, that failed or could not be put in place
  int32_t told_instead = -1;   // the file that had failed when the album failed, whose failure is told
  bool album_told = false;     // the album's failure (or told_instead's) handed out
};

run_ledger start_ledger(int32_t files, bool one_at_a_time, bool album);

// Whether the next file may begin: none has failed, nor the album, and, one
// at a time, the one before it is settled.
bool ledger_may_begin(const run_ledger& ledger);
// Begins the next file: its place.
int32_t ledger_begin(run_ledger& ledger);
// File `file` has ended, made whole or failed.
void ledger_ended(run_ledger& ledger, int32_t file, bool ok);
// Whether the work on file `file` is for nothing: a file before it has
// failed, or the album.
bool ledger_stops(const run_ledger& ledger, int32_t file);
// Whether measuring the album still serves: it is pending, and some file may
// still go in place (the first has not failed).
bool ledger_album_wanted(const run_ledger& ledger);
void ledger_album_known(run_ledger& ledger);
void ledger_album_failed(run_ledger& ledger);

// What to do next to settle the files: nothing yet (none: wait for a file to
// end or for the album); put a file in place (then ledger_placed, which
// may come later: further files may be handed out meanwhile); tell its
// failure, the run's, and remove it; tell the album's failure, the run's;
// or discard a file after a failure (remove it, or abort its writing).
enum class settle_step : uint8_t { none, place, tell, tell_album, discard };
struct ledger_step {
  settle_step step;
  int32_t file;  // -1 for none and tell_album
};
ledger_step ledger_next(run_ledger& ledger);
// File `file`, handed out by a place step, is in place; or it could not be
// put there (`ok` false), and its failure, which the front end tells, is the
// run's: every file after it is discarded.
void ledger_placed(run_ledger& ledger, int32_t file, bool ok);

// Whether nothing is left to begin, to end or to settle.
bool ledger_done(const run_ledger& ledger);
// Whether every file is in place.
bool ledger_succeeded(const run_ledger& ledger);

// ==== For the front ends: a track encoded in pieces on several workers
//
// A format with pieces (FLAC) lets one track use every worker: plan_pieces
// cuts its stream, any worker encodes any piece (encode_piece) into memory
// of its own, in any order, and one writer joins them in order into the
// track's file as each becomes ready (start_join, join_piece, finish_join):
// the bytes render_track writes, to the last one. Where the sink can seek,
// the stream info holds the MD5 of the audio, which only a pass in order
// gives: track_audio_md5, a job of its own on another worker, from the
// start, beside the pieces. The core starts no thread; nothing here holds
// state of its own.
//
//   const piece_plan pieces = plan_pieces(plan);    // count 0: render_track
//   // each worker, for each k it takes, in any order:
//   encode_piece(plan, pieces, k, in, gains, &piece[k]);
//   // another worker, where the file can seek:
//   track_audio_md5(plan, in, gains, digest);
//   // the writer, as piece k is ready and every earlier one joined:
//   start_join(plan, pieces, out, &join);  join_piece(join, piece[k]);  ...
//   finish_join(join, seekable ? digest : nullptr, true);

// What a piece should hold: about 10 seconds of audio. Track 7's 355
// seconds then make 36 pieces, whose last one 14 workers finish in about
// two thirds of the time the MD5's pass takes, which bounds the track
// anyway; shorter pieces gain nothing there, longer ones (20 seconds) leave
// workers idle at the end, and each piece in flight holds its encoded bytes,
// 1.8 MB at most for 10 seconds (pieces_memory).
constexpr int32_t PIECE_FRAMES = 10 * SAMPLE_RATE;

// The pieces of one track's stream: piece k holds the PCM frames
// [k * piece_frames, min((k + 1) * piece_frames, frames)) of its audio.
struct piece_plan {
  int32_t frames = 0;        // the track's audio, in PCM frames
  int32_t piece_frames = 0;  // each piece's; the last one's at most as many
  int32_t count = 0;         // at least 1; 0 where the format encodes a track whole
};

// The PCM frames [first, end) of a track's audio.
struct frame_range {
  int32_t first;
  int32_t end;
};

// Piece k's frames (0 <= k < plan.count).
inline frame_range piece_frames(const piece_plan& plan, int32_t k) {
  const int32_t first = k * plan.piece_frames;
  return {first, plan.frames - first < plan.piece_frames ? plan.frames : first + plan.piece_frames};
}

// One piece, encoded: in memory until it is joined. On a failure, `error`
// holds ENOMEM or ENCODER_REFUSED with the encoder's words in `reason`.
struct encoded_piece {
  int32_t index = -1;                 // its place among the track's pieces
  std::vector<unsigned char> bytes;   // its frames, as the joined stream holds them
  std::vector<uint32_t> frame_bytes;  // each frame's length, in order
  int error = 0;
  const char* reason = nullptr;
};

// The bytes of an MD5 digest.
constexpr int MD5_BYTES = 16;

// The pieces of the planned track's stream, each of about `piece_frames`
// (as the format can cut it); count 0 where its format has no pieces.
piece_plan plan_pieces(const track_plan& plan, int32_t piece_frames = PIECE_FRAMES);

// What a run's memory must count for each piece in flight: its encoder
// while it encodes (the library's own included, as measured; the joiner's
// while it writes the stream's start takes no more), the render's buffer
// (the MD5's pass takes one too), and its encoded bytes, the most a piece of
// the plan takes, which it holds until it is joined; and for each stream
// being joined, its sink's gathering.
struct piece_memory {
  int64_t encoder;
  int64_t buffers;
  int64_t bytes;
  int64_t join;
};
piece_memory pieces_memory(const track_plan& plan, const piece_plan& pieces);

// Encodes piece k of `pieces` into `*piece`: the frames of the track's audio
// that the piece holds, rendered from `in` with the run's fade gains, as
// render_track renders them. The hooks as for render_track. On a failure,
// piece->error holds it (and piece->reason the encoder's words for a
// refusal), so that the piece fails any join it is given to.
render_result encode_piece(const track_plan& plan, const piece_plan& pieces, int32_t k, audio_source in,
                           std::span<const double> gains, encoded_piece* piece, render_hooks hooks = {});

// The MD5 of the planned track's whole audio, as render_track renders it,
// into `digest`.
render_result track_audio_md5(const track_plan& plan, audio_source in, std::span<const double> gains,
                              unsigned char digest[MD5_BYTES], render_hooks hooks = {});

// A track's stream being joined.
struct piece_join {
  const output_format* format = nullptr;
  output_sink* out = nullptr;
  void* state = nullptr;
};

// Begins the planned track's file in `out`, which stands at the start of an
// empty target, as render_track begins it. False with the failure noted in
// `out` (as for every call below); after a failed start there is no join to
// finish.
bool start_join(const track_plan& plan, const piece_plan& pieces, output_sink& out, piece_join* join);

// Appends the next piece, in order; a piece that failed fails the file with
// its own failure.
bool join_piece(piece_join& join, const encoded_piece& piece);

// Completes the file when `complete` (every piece joined), with the
// digest of track_audio_md5 where `out` can seek (nullptr where it cannot),
// and hands every byte to the target; frees the join either way. The file
// then takes write_loudness as render_track's does.
bool finish_join(piece_join& join, const unsigned char* digest, bool complete);

}  // namespace loopcut
