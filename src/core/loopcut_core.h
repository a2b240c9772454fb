// The core of loopcut, the same for every front end (the command line, the
// web page): the catalogue of tracks, the checks of a run's settings, the
// plan of each track's file, and the rendering of one track from the
// archive into an output sink. It holds no writable state of its own: every
// call works on what it is given, so tracks may be rendered at once on
// several threads, and one process may render any number of times.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalogue/track_names.h"
#include "catalogue/track_table.h"
#include "core/error_text.h"
#include "formats/audio_md5.h"
#include "formats/cover_image.h"
#include "formats/format_table.h"
#include "formats/loudness_tags.h"
#include "formats/output_sink.h"
#include "formats/wav_header.h"
#include "render/fade.h"
#include "render/loudness_meter.h"
#include "render/track_renderer.h"
#include "shared/types.h"

// ---- The catalogue

// Track `index`'s title: the catalogue's name without its ".wav".
std::string track_title(int32_t index);

// The most loop passes a file takes.
constexpr int32_t MOST_PASSES = 10;

// What of a track a file holds: all of it, or, split, its intro or one pass
// of its loop. Played one after the other, the intro and then the loop
// again and again, the two give the samples of the whole track's file.
enum class split_part { whole, intro, loop };

// The title of track `index`'s file (its TITLE tag): the track's, followed
// for a part of a split track by " - intro" or " - loop".
std::string part_title(int32_t index, split_part part);

// The name of track `index`'s file in `format`: its part's title and the
// format's extension, after the two-digit track number and a blank where
// `numbered` ("01 始まりの朝 - intro.wav").
std::string output_file_name(int32_t index, const output_format& format, bool numbered, split_part part);

// ---- A run's settings and their checks

// A setting as a front end gives it: the option that names it ("quality")
// and its value (INVALID_NUMBER for text that is no number).
struct given_setting {
  std::string option;
  int32_t value;
};

// A value that is no whole decimal number.
constexpr int32_t INVALID_NUMBER = INT32_MIN + 1;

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

// ---- Values as a front end is given them

// A whole decimal number with an optional minus sign, as a setting takes
// it, or INVALID_NUMBER for any other text. Leading zeros count for nothing;
// a number too large for any range reads as the largest.
int32_t read_whole_number(const char* text);

// Whether `text` is well-formed UTF-8, as every tag's value must be.
bool is_utf8(const std::string& text);

// `name` as the files hold a tag's name: in capitals, names being case-blind.
std::string tag_name(std::string name);

// Whether `name` can name a tag: printable ASCII without '=', which every
// format here can hold.
bool is_tag_name(const std::string& name);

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

struct output_format;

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
std::vector<refusal> take_cover(std::vector<unsigned char> bytes, const std::string& name, cover_image* cover);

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

// The 0-based indices [first, end) of the tracks a run selects.
struct track_range {
  int32_t first;
  int32_t end;
};

// The tracks that checked options select: all of them without a track option.
track_range selected_tracks(const run_options& options);

// ---- The plan of a track's file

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

// ---- Rendering a track

// What a render asks of whoever runs it, beside the sink: whether to stop
// (asked before every chunk; a render that stops fails with ECANCELED), and
// how many audio bytes it has done since the last call. Either may be null.
struct render_hooks {
  bool (*stop)(void* context) = nullptr;
  void (*progress)(void* context, int64_t bytes) = nullptr;
  void* context = nullptr;
};

// Writes the planned track's whole file into `out`, which stands at the
// start of an empty target: the format's encoder fed with the track's audio
// from `in` (fade_window_gains's `gains` for the run's fade), then finished,
// and every byte handed to the target. Where the format stores the PCM as
// it is and the sink's target can copy, unfaded audio goes from the archive
// to the target directly. On failure, `failed` names the side: the archive's
// read error, or the output's, whose words the sink keeps.
render_result render_track(const track_plan& plan, audio_source in, std::span<const double> gains, output_sink& out,
                           render_hooks hooks = {});

// Measures the loudness of the very frames that render_track gives `plan`'s
// file, into `*meter` (start_meter's; the caller frees it). The hooks as for
// render_track; a meter that cannot have its memory fails with ENOMEM.
render_result measure_track(const track_plan& plan, audio_source in, std::span<const double> gains,
                            loudness_meter* meter, render_hooks hooks = {});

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

// Gives the file that render_track made of `plan`, whose loudness tags held
// plan_track's stand-ins, the tags `loudness` (loudness_tag_list's, for its
// measured values; fewer, or none, where a value is not to be written), in
// place through `out`, a sink on that file. False with the failure noted in
// `out`.
bool write_loudness(const track_plan& plan, const std::vector<tag>& loudness, output_sink& out);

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

// The pieces of the planned track's stream, each of about `piece_frames`
// (as the format can cut it); count 0 where its format has no pieces.
piece_plan plan_pieces(const track_plan& plan, int32_t piece_frames = PIECE_FRAMES);

// What a run's memory must count for each piece in flight: its encoder
// while it encodes (the library's own included, as measured), the render's
// buffer, and its encoded bytes, the most a piece of the plan takes, which
// it holds until it is joined.
struct piece_memory {
  int64_t encoder;
  int64_t buffers;
  int64_t bytes;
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
