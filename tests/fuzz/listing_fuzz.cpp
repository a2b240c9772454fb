// The listing for programs: --list=json or --list=csv (the first byte
// chooses, and a later --list of the input's may change it, the table for
// people then left alone), then the
// input's arguments split on NUL (the options, tags and
// their text), read and checked as the command line reads them, and the
// loop table of the planned files made in memory, as the command line
// prints it. The properties: the JSON is one value by a reader written from
// the JSON grammar, whose records are the planned files', with totals that
// add up; the CSV has as many fields on every row as its header, and a row
// for each file, and a total.
#include <algorithm>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_plan.h"
#include "csv_reader.h"
#include "fuzz_support.h"
#include "json_reader.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

constexpr size_t MOST_ARGUMENTS = 48;

const json_value& member(const json_value& object, const char* name) {
  const json_value* found = member_named(object, name);
  expect(found != nullptr, std::string("the listing has no ") + name);
  return *found;
}

int64_t number_of(const json_value& value, const char* what) {
  expect(value.kind == json_kind::number, std::string(what) + " is no number");
  return std::stoll(value.text);
}

void check_json(const std::string& text, const run_plan& plan) {
  json_value root;
  const std::string why = read_json(text, &root);
  expect(why.empty(), "the JSON listing: " + why);
  expect(root.kind == json_kind::object, "the JSON listing is an object");
  const json_value& files = member(root, "files");
  expect(files.kind == json_kind::array && files.items.size() == plan.tracks.size(), "a record for each file");
  int64_t frames = 0;
  int64_t bytes = 0;
  for (size_t i = 0; i < files.items.size(); ++i) {
    const json_value& record = files.items[i];
    const track_plan& track = plan.tracks[i];
    expect(member(record, "file").text == track.file_name, "a record names its file");
    expect(number_of(member(record, "number"), "number") == track.index + 1, "a record's track number");
    expect(number_of(member(record, "bytes"), "bytes") == track.size &&
               number_of(member(record, "estimated_bytes"), "estimated_bytes") == track.estimate,
           "a record's sizes are the plan's");
    frames += number_of(member(record, "frames"), "frames");
    bytes += number_of(member(record, "bytes"), "bytes");
  }
  const json_value& total = member(root, "total");
  expect(number_of(member(total, "files"), "files") == static_cast<int64_t>(files.items.size()) &&
             number_of(member(total, "frames"), "frames") == frames && number_of(member(total, "bytes"), "bytes") == bytes,
         "the totals add up");
}

void check_csv(const std::string& text, const run_plan& plan) {
  std::vector<csv_record> records;
  const std::string why = read_csv(text, &records);
  expect(why.empty(), "the CSV listing: " + why);
  expect(records.size() == plan.tracks.size() + 2, "a header, a row for each file and a total");
  for (size_t i = 0; i < records.size(); ++i) {
    expect(records[i].size() == records[0].size(), "row " + std::to_string(i) + " has as many fields as the header");
  }
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    expect(records[i + 1][2] == plan.tracks[i].file_name, "a row names its file");
  }
  expect(records.back()[0] == "total", "the last row is the total");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool in_an_empty_folder = work_in_an_empty_folder();
  expect(in_an_empty_folder, "the empty folder to work in");
  if (size == 0) return 0;
  const bool json = data[0] % 2 == 0;
  std::vector<std::string> args = split_arguments(data + 1, size - 1, MOST_ARGUMENTS);
#ifdef _WIN32
  if (!std::all_of(args.begin(), args.end(), well_formed_utf8)) return 0;  // as Windows gives them
#endif
  args.insert(args.begin() + 1, json ? "--list=json" : "--list=csv");
  const std::vector<const char*> argv = argument_pointers(args);
  const command_line line = parse_command_line(static_cast<int>(argv.size()), argv.data());
  if (line.action != run_action::list_tracks || !line.refusal.empty() || !validate_command_line(line).empty() ||
      line.archive_missing) {
    return 0;
  }
  static const std::vector<unsigned char> picture = test_jpeg(5, 4, 3);
  cover_handle cover;
  if (line.output.cover) expect(take_cover(picture, "cover.jpg", &cover).empty(), "the stand-in cover is one");
  const run_plan plan = plan_run(line, cover.get());
  if (line.listing == listing_form::json) check_json(loop_table_json(*plan.format, plan.tracks), plan);
  if (line.listing == listing_form::csv) check_csv(loop_table_csv(*plan.format, plan.tracks), plan);
  return 0;
}
