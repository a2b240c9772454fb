#include "driver/run_room.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "driver/terminal.h"

using namespace loopcut;

namespace {

int64_t round_up(int64_t bytes, int64_t unit) { return unit > 0 ? (bytes + unit - 1) / unit * unit : bytes; }

std::filesystem::path utf8_path(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The output folder, or the nearest folder above it that exists: where the
// files' room is to be found before the folder is made.
std::string nearest_existing_folder(const std::string& dir) {
  std::filesystem::path folder = utf8_path(dir);
  while (!folder.empty() && !is_directory(reinterpret_cast<const char*>(folder.u8string().c_str()))) {
    folder = folder.has_relative_path() ? folder.parent_path() : std::filesystem::path();
  }
  if (folder.empty()) return ".";
  const std::u8string text = folder.u8string();
  return std::string(text.begin(), text.end());
}

// Whether a failure to make a folder or a file is only the want of room,
// which the room check words better.
bool for_want_of_room(std::error_code error) {
#ifdef EDQUOT
  if (error == std::error_code(EDQUOT, std::generic_category())) return true;
#endif
  return error == std::errc::no_space_on_device;
}

// Why no file could go into the output folder, found out by trying and
// leaving nothing behind: the first of its folders that is missing made and
// removed again, or, where it exists, a file created in it and removed. ""
// where that works, or fails only for want of room.
std::string unusable_folder(const std::string& dir) {
  std::filesystem::path folder = utf8_path(dir.empty() ? "." : dir);
  std::filesystem::path missing;
  std::error_code error;
  while (!folder.empty() && !std::filesystem::exists(folder, error)) {
    missing = folder;
    folder = folder.has_relative_path() ? folder.parent_path() : std::filesystem::path();
  }
  if (!missing.empty()) {
    if (std::filesystem::create_directory(missing, error)) {
      std::filesystem::remove(missing, error);
      return "";
    }
    return for_want_of_room(error) ? "" : "cannot create " + dir + ": " + error.message() + "\n";
  }
  char name[32];
  std::snprintf(name, sizeof name, ".loopcut-%08x.part", static_cast<unsigned>(random_bits()));
  output_folder opened;
  int created = open_output_folder(dir.c_str(), &opened);
  if (created == 0) {
    output_file file;
    created = create_new_file(opened, name, &file);
    if (created == 0) {
      close_output_file(file);
      remove_file(opened, name);
    }
    close_output_folder(opened);
  }
  // A name that is taken is someone else's file: the folder takes files.
  if (created == 0 || created == EEXIST || for_want_of_room(std::error_code(created, std::generic_category()))) {
    return "";
  }
  return "cannot write into " + (dir.empty() ? std::string("the current folder") : dir) + ": " +
         error_text(created) + "\n";
}

}  // namespace

int64_t room_needed(const run_plan& plan, std::span<const int64_t> freed, int64_t block_bytes, bool one_at_a_time) {
  int64_t in_use = 0;
  int64_t peak = 0;
  for (size_t i = 0; i < plan.tracks.size(); ++i) {
    in_use += round_up(plan.tracks[i].estimate, block_bytes);
    peak = std::max(peak, in_use);
    if (one_at_a_time) in_use -= freed[i];
  }
  // The playlist comes last, once every file is in place.
  const int64_t playlist = static_cast<int64_t>(plan.playlist.text.size());
  return std::max(peak, in_use + (playlist > 0 ? round_up(playlist, block_bytes) : 0));
}

bool room_for_files(const command_line& line, const run_plan& plan, bool one_at_a_time) {
  disk_space space;
  if (!query_disk_space(nearest_existing_folder(line.output_dir).c_str(), &space)) return true;
  std::vector<int64_t> freed;
  for (const std::string& path : plan.paths) freed.push_back(room_freed_by_replacing(path.c_str()));
  const int64_t peak = room_needed(plan, freed, space.block_bytes, one_at_a_time);
  if (peak <= space.free_bytes) return true;
  const std::string unusable = unusable_folder(line.output_dir);
  if (!unusable.empty()) {
    print_failure("%s", unusable.c_str());
    return false;
  }
  print_failure("not enough space in %s: %.1f MB needed, %.1f MB free\n",
                line.output_dir.empty() ? "the current folder" : line.output_dir.c_str(),
                static_cast<double>(peak) / 1e6, static_cast<double>(space.free_bytes) / 1e6);
  return false;
}

bool make_output_dir(const std::string& dir, output_folder* folder) {
  std::error_code error;
  if (!dir.empty()) std::filesystem::create_directories(utf8_path(dir), error);
  if (error) {
    print_failure("cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    return false;
  }
  const int opened = open_output_folder(dir.c_str(), folder);
  if (opened == 0) return true;
  print_failure("cannot create %s: %s\n", dir.empty() ? "." : dir.c_str(), error_text(opened));
  return false;
}
