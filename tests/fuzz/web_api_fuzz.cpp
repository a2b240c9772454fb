// The page's C API (web/loopcut_web.cpp, built natively into this program
// with web_host/emscripten.h) driven by a sequence of calls from the input,
// each call a byte and its values after it, on one session, with this
// program as the page's host: an archive of noise or silence that ends
// after a budget of reads the input sets, files written into memory until
// a budget of writes, its own copies of archive bytes. The texts it passes
// are UTF-8, as the page's fields give them. Each call's values are read
// one statement each, so that every compiler reads an input alike (the
// order of a call's arguments is the compiler's). The properties: every text
// handed back is one of its kind (a message a whole line, the refusals and
// the loop table JSON by a reader written from the grammar, with the
// documented keys, codes and settings; the CSV of equal rows); each tag's
// refusal where the page looks for it (its place among the tags held, or
// one of those refused as given); the plan's numbers agree; an exact size
// is the file's; the ledger hands out files in track order.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "fuzz_support.h"
#include "json_reader.h"
#include "test_pictures.h"

#include "loopcut_web.cpp"  // the page's C API and its anonymous session

namespace {

// Whatever a render may read: a few seconds of an archive, unless the
// input grants the most, enough for one short track whole.
constexpr int32_t MOST_READS = 96;

struct fuzz_host {
  int32_t reads_left = 0;
  int32_t writes_left = 0;
  uint32_t noise = 0;     // 0 for silence, else the seed of the archive's noise
  int32_t copy_cut = 0;   // a copy takes n minus this (at least 0)
  int64_t file_end = 0;   // how far the file written reaches
};
fuzz_host host;

}  // namespace

// ---- The page's host (web/site/engine.js: Module.loopcutHost)

// A second of noise, made once from the input's seed, that the archive's
// every read is a stretch of.
const std::vector<unsigned char>& noise_of(uint32_t seed) {
  static std::vector<unsigned char> noise(2 * CHUNK_BYTES);
  static uint32_t made = 0;
  if (seed != made) {
    uint32_t state = seed;
    for (unsigned char& byte : noise) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<unsigned char>(state);
    }
    made = seed;
  }
  return noise;
}

int web_host_read(double offset, unsigned char* buffer, int32_t n) {
  if (host.reads_left <= 0) return EIO;
  --host.reads_left;
  if (host.noise == 0 || n > CHUNK_BYTES) {
    std::fill(buffer, buffer + n, 0);
  } else {
    const std::vector<unsigned char>& noise = noise_of(host.noise);
    std::copy_n(noise.begin() + static_cast<std::ptrdiff_t>(static_cast<int64_t>(offset) % CHUNK_BYTES), n, buffer);
  }
  return 0;
}

int web_host_write(double offset, const unsigned char*, int32_t n) {
  if (host.writes_left <= 0) return ENOSPC;
  --host.writes_left;
  host.file_end = std::max(host.file_end, static_cast<int64_t>(offset) + n);
  return 0;
}

int32_t web_host_copy(double offset, double, int32_t n) {
  const int32_t taken = std::max(0, n - host.copy_cut);
  host.file_end = std::max(host.file_end, static_cast<int64_t>(offset) + taken);
  return taken;
}

void web_host_progress(double) {}

namespace {

// Text as a page's field gives it: UTF-8, a byte of no sequence as '?'.
std::string field_text(fuzz_input& in) {
  const std::string raw = take_text(in, 64);
  std::string text;
  for (size_t i = 0; i < raw.size();) {
    size_t length = 4;
    while (length > 1 && (i + length > raw.size() || !well_formed_utf8(raw.substr(i, length)))) --length;
    text += length == 1 && !well_formed_utf8(raw.substr(i, 1)) ? "?" : raw.substr(i, length);
    i += length;
  }
  return text;
}

// A name from `names`, or from the input.
std::string choose(fuzz_input& in, std::initializer_list<const char*> names) {
  const size_t k = take_byte(in) % (names.size() + 1);
  return k < names.size() ? names.begin()[k] : field_text(in);
}

// A number: mostly a small one, now and then any.
int32_t choose_number(fuzz_input& in, int32_t least, int32_t most) {
  return take_byte(in) % 16 == 0 ? static_cast<int32_t>(take_number(in, 4)) : take_in(in, least, most);
}

// A message, the command line's, ends its line (it may quote a text given
// that holds line ends of its own).
void expect_line(const std::string& text, const char* what) {
  expect(text.empty() || (text.back() == '\n' && text.front() != '\n'), std::string(what) + " is a message or nothing: " + text);
}

// The tags as the session holds them, by the page's account (web/site/
// engine.js): each accepted in the order given, a later one of a named
// option in its earlier one's place; and how many refusals the calls that
// gave tags reported, which the records list with no place.
struct given_tags {
  std::vector<std::string> held;       // their names, in capitals
  std::vector<bool> named;             // whether each came from a named option
  int32_t refused = 0;
};

std::string capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void tag_given(given_tags& tags, const std::string& name, bool named, int32_t refused) {
  expect(refused >= 0, "a tag's call counts its refusals");
  tags.refused += refused;
  if (refused > 0) return;
  for (size_t k = 0; named && k < tags.held.size(); ++k) {
    if (tags.named[k] && tags.held[k] == name) return;
  }
  tags.held.push_back(capitals(name));
  tags.named.push_back(named);
}

// The documented names of a refusal's code and setting.
const std::set<std::string> CODES = {
    "out_of_range", "not_listed", "backwards",    "not_for_format", "one_at_a_time",   "not_with",
    "own_tag",      "tag_of_option", "tag_not_held", "value_not_held", "not_key_value", "not_utf8",
    "unknown_format", "format_left_out", "cover_too_large", "cover_not_picture", "cover_damaged"};
const std::set<std::string> SETTINGS = {"repeat", "fade",    "fade_pattern", "track",  "format", "cover",
                                        "replaygain", "loop_points", "split", "length", "tag", "endless",
                                        "flac-level", "quality", "bitrate"};

// The refusals as JSON records of the documented keys, codes and
// settings; each tag's placed among the tags held, or (no place) one of
// those refused as given. Returns whether there are none: the options are
// checked.
bool check_refusals(web_session* session, const given_tags& tags) {
  const std::string text = lc_refusals(session);
  json_value records;
  const std::string why = read_json(text, &records);
  expect(why.empty(), "lc_refusals: " + why);
  expect(records.kind == json_kind::array, "lc_refusals is an array");
  static const std::set<std::string> KEYS = {"code",  "setting", "other", "format", "value", "second",
                                             "least", "most",    "listed", "place", "name",  "tagOption",
                                             "detail", "text"};
  int32_t unplaced = 0;
  for (const json_value& record : records.items) {
    std::set<std::string> keys;
    for (const json_member& member : record.members) keys.insert(member.name);
    expect(record.kind == json_kind::object && keys == KEYS && record.members.size() == KEYS.size(),
           "a refusal's record has the documented keys, once each");
    const json_value* code = member_named(record, "code");
    const json_value* setting = member_named(record, "setting");
    const json_value* words = member_named(record, "text");
    expect(code->kind == json_kind::string && CODES.count(code->text) == 1, "a refusal's code is documented: " + code->text);
    expect(setting->kind == json_kind::string && SETTINGS.count(setting->text) == 1,
           "a refusal's setting is documented: " + setting->text);
    expect(words->kind == json_kind::string && !words->text.empty(), "a refusal has the command line's words");
    const json_value* place = member_named(record, "place");
    expect(place->kind == json_kind::number, "a refusal's place is a number");
    const long at = std::stol(place->text);
    if (setting->text != "tag") continue;
    if (at < 0) {
      ++unplaced;
    } else {
      expect(static_cast<size_t>(at) < tags.held.size() && member_named(record, "name")->text == tags.held[static_cast<size_t>(at)],
             "a tag's refusal names the tag at its place among those held: " + text);
    }
  }
  expect(unplaced == tags.refused, "the tags' refusals with no place are those of the tags refused as given: " + text);
  return records.items.empty();
}

// The files of tracks [first, end) planned: in track order, each its
// track's, of whole frames and passes, its estimate within its size.
void check_plans(web_session* session, fuzz_input& in) {
  const int32_t first = choose_number(in, -2, TRACK_COUNT + 1);
  const int32_t end = choose_number(in, -2, TRACK_COUNT + 1);
  const int32_t count = lc_plan_tracks(session, first, end);
  const std::string names = lc_plan_names(session);
  expect(count >= 0 && std::count(names.begin(), names.end(), '\n') == count, "a name a line for each file planned");
  const double* numbers = lc_plan_numbers(session);
  double last = -1;
  for (int32_t i = 0; i < count; ++i) {
    const double* file = numbers + i * lc_plan_field_count();
    const double track = std::floor(file[PLAN_FILE] / FILES_PER_TRACK);
    expect(file[PLAN_FILE] > last && track >= std::max(first, 0) && track < std::min(end, TRACK_COUNT),
           "the files planned are the tracks', in order");
    last = file[PLAN_FILE];
    expect(file[PLAN_FRAMES] > 0 && file[PLAN_PASSES] >= 1, "a plan of frames and passes");
    expect(file[PLAN_ESTIMATE] > 0 && file[PLAN_ESTIMATE] <= file[PLAN_SIZE], "a plan's estimate within its size");
    if (lc_plan_exact(session) == 1) expect(file[PLAN_ESTIMATE] == file[PLAN_SIZE], "an exact size is its estimate");
  }
  expect(count > 0 || std::max(first, 0) >= std::min(end, TRACK_COUNT), "every track has a file");
}

// File `file`'s planned size, or -1 where it has none.
double planned_size(web_session* session, int32_t file) {
  if (file < 0 || file >= FILE_SLOTS) return -1;
  const int32_t count = lc_plan_tracks(session, file / FILES_PER_TRACK, file / FILES_PER_TRACK + 1);
  for (int32_t i = 0; i < count; ++i) {
    const double* numbers = lc_plan_numbers(session) + i * lc_plan_field_count();
    if (numbers[PLAN_FILE] == file) return numbers[PLAN_SIZE];
  }
  return -1;
}

void check_loop_table(web_session* session, bool csv) {
  const std::string text = lc_loop_table(session, csv ? 1 : 0);
  if (csv) {
    std::vector<csv_record> records;
    const std::string why = read_csv(text, &records);
    expect(why.empty(), "lc_loop_table's CSV: " + why);
    for (const csv_record& record : records) expect(record.size() == records[0].size(), "a CSV row of its header's fields");
  } else {
    json_value table;
    const std::string why = read_json(text, &table);
    expect(why.empty(), "lc_loop_table's JSON: " + why);
  }
}

std::vector<int32_t> indices(fuzz_input& in) {
  std::vector<int32_t> list(take_byte(in) % 8);
  for (int32_t& index : list) index = choose_number(in, -1, TRACK_COUNT);
  return list;
}

// The ledger as the page drives it, and what the program saw of it: the
// files it began, and those handed out to be put in place.
struct ledger_run {
  run_ledger* ledger = nullptr;
  int32_t files = 0;
  int32_t begun = 0;
  std::vector<bool> placing;
};

void ledger_call(ledger_run& run, fuzz_input& in) {
  const uint8_t call = take_byte(in);
  if (run.ledger == nullptr || call % 8 == 0) {
    lc_ledger_free(run.ledger);
    run = {};
    run.files = choose_number(in, -1, 2 * TRACK_COUNT);
    const uint8_t one_at_a_time = take_byte(in) % 2;
    run.ledger = lc_ledger_new(run.files, one_at_a_time, take_byte(in) % 2);
    expect((run.ledger != nullptr) == (run.files >= 0 && run.files <= 2 * TRACK_COUNT),
           "a ledger for as many files as a run has (each track split in two at most), and none for more");
    if (run.ledger != nullptr) run.placing.assign(static_cast<size_t>(run.files), false);
    return;
  }
  const auto file = [&] { return choose_number(in, -1, run.files); };
  switch (call % 8) {
    case 1:
      if (lc_ledger_may_begin(run.ledger) == 1) {
        expect(lc_ledger_begin(run.ledger) == run.begun++, "files begin in track order");
      } else {
        expect(lc_ledger_begin(run.ledger) == -1, "no file begins where none may");
      }
      break;
    case 2: {
      const int32_t ended = file();
      lc_ledger_ended(run.ledger, ended, take_byte(in) % 2);
      break;
    }
    case 3:
      lc_ledger_stops(run.ledger, file());
      lc_ledger_album_wanted(run.ledger);
      break;
    case 4:
      if (take_byte(in) % 2 == 0) {
        lc_ledger_album_known(run.ledger);
      } else {
        lc_ledger_album_failed(run.ledger);
      }
      break;
    case 5: {
      const int32_t placed = file();
      lc_ledger_placed(run.ledger, placed, take_byte(in) % 2);
      break;
    }
    default: {
      const int32_t next = lc_ledger_next(run.ledger);
      const int32_t step = next & 7;
      const int32_t at = (next >> 3) - 1;
      expect(step <= 4 && at >= -1 && at < run.files, "a step of the ledger's and a file of the run's");
      expect((at == -1) == (step == 0 || step == 3), "a step names its file, or none");
      if (step == 1) {
        for (int32_t k = 0; k < at; ++k) {
          expect(run.placing[static_cast<size_t>(k)], "a file put in place before one of the files before it");
        }
        run.placing[static_cast<size_t>(at)] = true;
      }
      if (lc_ledger_succeeded(run.ledger) == 1) expect(lc_ledger_done(run.ledger) == 1, "a run that succeeded is done");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in = {data, size};
  host = {};
  host.noise = static_cast<uint32_t>(take_number(in, 4));
  host.reads_left = take_byte(in) % 4 == 0 ? MOST_READS : take_byte(in) % 8;
  host.writes_left = take_byte(in);
  host.copy_cut = take_byte(in) % 2 == 0 ? 0 : take_byte(in);
  web_session* session = lc_session_new();
  given_tags tags;
  ledger_run ledger;
  static const std::vector<unsigned char> pictures[] = {test_png(2, 2, 8, 6, 0), test_jpeg(3, 1, 1)};
  for (int calls = 0; calls < 48 && in.left > 0; ++calls) {
    // The plan's calls are for checked options, as the page makes them.
    const uint8_t call = take_byte(in);
    const auto checked = [&] { return check_refusals(session, tags); };
    switch (call % 22) {
      case 0: {
        const int32_t repeat = choose_number(in, -1, 12);
        const int32_t fade = choose_number(in, -32, 32);
        lc_set_run(session, repeat, fade, choose_number(in, -1, 4));
        break;
      }
      case 1:
        lc_set_format(session, choose(in, {"wav", "flac", "ogg", "opus", "mp3", "raw", "FLAC", ""}).c_str());
        break;
      case 2:
        lc_clear_output(session);
        tags = {};
        break;
      case 3: {
        const std::string option = choose(in, {"flac-level", "quality", "bitrate", "jobs"});
        lc_add_setting(session, option.c_str(), choose(in, {"0", "5", "-1", "10", "128", "320", "999", "x"}).c_str());
        break;
      }
      case 4: {
        const uint8_t flags = take_byte(in);
        lc_set_flags(session, flags & 1, flags & 2, flags & 4, flags & 8, flags & 16);
        break;
      }
      case 5: {
        const std::string name = choose(in, {"ALBUM", "ARTIST", "COMMENT", "DATE", "TITLE", "LOOPSTART", "album", "x=y"});
        const bool named = name == "ALBUM" || name == "ARTIST" || name == "ALBUMARTIST" || name == "DATE" ||
                           name == "GENRE" || name == "COMMENT";
        const std::string value = field_text(in);
        // Any other name is a --tag's KEY=VALUE, its key up to the first '='.
        const std::string text = name + "=" + value;
        tag_given(tags, named ? name : text.substr(0, text.find('=')), named,
                  lc_add_tag(session, name.c_str(), value.c_str()));
        break;
      }
      case 6: {
        const std::string text = field_text(in);
        tag_given(tags, text.substr(0, text.find('=')), false, lc_add_tag_text(session, text.c_str()));
        break;
      }
      case 7: {
        std::vector<unsigned char> picture = pictures[take_byte(in) % 2];
        picture.resize(std::min<size_t>(picture.size(), take_byte(in) % 2 == 0 ? picture.size() : take_byte(in)));
        // As the page gives it: the bytes and their count; none, or none read of a file too large.
        double file_size = static_cast<double>(picture.size());
        const uint8_t how = take_byte(in) % 8;
        if (how == 1) file_size = -1;
        if (how == 2) {
          file_size = lc_cover_most_bytes() + take_byte(in);
          picture.clear();
        }
        lc_set_cover(session, picture.data(), static_cast<int32_t>(picture.size()), file_size, field_text(in).c_str());
        break;
      }
      case 8:
        checked();
        break;
      case 9:
        if (checked()) check_plans(session, in);
        break;
      case 10:
        if (checked()) {
          const std::vector<int32_t> list = indices(in);
          expect(well_formed_utf8(lc_playlist_text(session, list.data(), static_cast<int32_t>(list.size()))),
                 "the playlist is UTF-8");
          expect(!std::string(lc_playlist_name(session)).empty(), "the playlist has a name");
        }
        break;
      case 11:
        if (checked()) check_loop_table(session, take_byte(in) % 2 == 1);
        break;
      case 12:
        if (checked()) {
          const int32_t file = choose_number(in, -1, FILE_SLOTS);
          host.file_end = 0;
          const std::string failed = lc_render(session, file, take_byte(in) % 2);
          expect_line(failed, "lc_render");
          if (failed.empty() && lc_plan_exact(session) == 1) {
            expect(static_cast<double>(host.file_end) == planned_size(session, file), "a file of its exact size");
          }
        }
        break;
      case 13:
        if (checked()) expect_line(lc_measure(session, choose_number(in, -1, FILE_SLOTS)), "lc_measure");
        break;
      case 14: {
        const std::vector<int32_t> list = indices(in);
        lc_measure_album(session, list.data(), static_cast<int32_t>(list.size()));
        break;
      }
      case 15:
        if (checked()) expect_line(lc_loudness_writes(session, choose_number(in, -1, FILE_SLOTS)), "lc_loudness_writes");
        break;
      case 16: {
        const int32_t first = choose_number(in, -1, TRACK_COUNT + 1);
        lc_archive_silent(session, first, choose_number(in, -1, TRACK_COUNT + 1));
        break;
      }
      case 17:
        // A few of the ledger's calls at once, as the page makes them around each file.
        for (int n = 1 + take_byte(in) % 8; n > 0; --n) ledger_call(ledger, in);
        break;
      case 18: {
        const int32_t place = choose_number(in, -1, lc_format_count() + 1);
        const int32_t setting = choose_number(in, -1, MAX_FORMAT_SETTINGS);
        const bool valid = place >= 0 && place < lc_format_count();
        expect(valid == !std::string(lc_format_name(place)).empty() &&
                   valid == !std::string(lc_format_summary(place)).empty(),
               "a format has a name and a summary");
        lc_format_traits(place);
        lc_format_holds_tag(place, field_text(in).c_str());
        expect((setting >= 0 && setting < lc_setting_count(place)) == !std::string(lc_setting_option(place, setting)).empty(),
               "a format's setting has an option");
        lc_setting_number(place, setting, choose_number(in, -1, 20));
        expect(lc_setting_count(place) <= MAX_FORMAT_SETTINGS, "a format's settings");
        break;
      }
      case 19: {
        const int32_t index = choose_number(in, -1, TRACK_COUNT);
        const bool valid = index >= 0 && index < lc_track_count();
        expect(valid == (lc_track_start(index) >= 0) &&
                   (!valid || (lc_track_start(index) <= lc_track_loop_start(index) &&
                               lc_track_loop_start(index) < lc_track_loop_end(index) &&
                               lc_track_loop_end(index) <= lc_archive_bytes())),
               "a track lies within the archive");
        expect(valid == !std::string(lc_track_title(session, index)).empty(), "a track has a title");
        break;
      }
      case 20: {
        const uint8_t how = take_byte(in) % 4;
        lc_set_length(session, how == 0 ? 0 : how == 1 ? -1.0 : static_cast<double>(take_number(in, how == 2 ? 3 : 8)));
        break;
      }
      default:
        lc_set_archive_name(session, field_text(in).c_str());
        break;
    }
  }
  lc_ledger_free(ledger.ledger);
  lc_session_free(session);
  return 0;
}
