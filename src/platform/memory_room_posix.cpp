#include "platform/memory_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace {

// The lines of the text file at `path`, without their line ends; none where
// it cannot be read.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return lines;
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  std::fclose(file);
  return lines;
}

// The first number after `key` at the start of a line of the text file at
// `path`, or -1 where there is none (no such file, or "max").
int64_t number_after(const std::string& path, const char* key) {
  const size_t key_length = std::strlen(key);
  for (const std::string& line : lines_of(path)) {
    long long number = 0;
    if (line.compare(0, key_length, key) == 0 && std::sscanf(line.c_str() + key_length, "%lld", &number) == 1) {
      return number;
    }
  }
  return -1;
}

// The lesser of two rooms, -1 standing for one that is not known.
int64_t least_known(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return std::max(a, b);
  return std::min(a, b);
}

// The words of `line` between blanks.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A path as mountinfo writes it, its blanks, tabs, line ends and
// backslashes as octal escapes (\040), as it is.
std::string unescaped(const std::string& text) {
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
        is_octal(text[i + 3])) {
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Whether the comma-separated `list` holds `item`.
bool lists(const std::string& list, const char* item) {
  // Built by appending: GCC 12's release build warns of "literal" + string
  // (a false -Wrestrict).
  std::string padded(1, ',');
  padded.append(list).push_back(',');
  std::string needle(1, ',');
  needle.append(item).push_back(',');
  return padded.find(needle) != std::string::npos;
}

// One kind of cgroup mount that can bind memory: v2's, or v1's memory
// controller's.
struct cgroup_kind {
  bool v2;
  const char* limit;   // the file of the limit
  const char* usage;   // and of what the cgroup holds
  const char* cache;   // memory.stat's key of the cache that would go first
};
constexpr cgroup_kind CGROUP_V2 = {true, "memory.max", "memory.current", "inactive_file "};
constexpr cgroup_kind CGROUP_V1 = {false, "memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file "};

// v1 writes no limit as the largest count of pages a counter holds.
constexpr int64_t NO_V1_LIMIT = int64_t{1} << 62;

// The process's cgroup of `kind`, as /proc/self/cgroup names it ("" where
// it is in none): v2's line is "0::PATH", v1's "N:memory,...:PATH".
std::string own_cgroup(const std::string& root, const cgroup_kind& kind) {
  for (const std::string& line : lines_of(root + "/proc/self/cgroup")) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool wanted =
        kind.v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : lists(controllers, "memory");
    if (wanted) return line.substr(second + 1);
  }
  return "";
}

// The folder of the process's cgroup of `kind` as the mounts show it
// (mountinfo: "ID PARENT DEV ROOT MOUNT_POINT OPTIONS ... - TYPE SOURCE
// SUPER_OPTIONS"), and the mount point it lies below: a mount whose root
// holds the cgroup, or else, as in a container that sees only its own
// cgroup there, the mount point itself. False where there is none.
bool cgroup_folder(const std::string& root, const cgroup_kind& kind, const std::string& group, std::string* folder,
                   std::string* mount_point) {
  bool found = false;
  for (const std::string& line : lines_of(root + "/proc/self/mountinfo")) {
    const std::vector<std::string> words = words_of(line);
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (kind.v2 ? type != "cgroup2" : type != "cgroup" || !lists(dash[3], "memory")) continue;
    const std::string mount_root = unescaped(words[3]);
    const std::string point = root + unescaped(words[4]);
    const bool holds = mount_root == "/" || group == mount_root || group.starts_with(mount_root + "/");
    if (holds) {
      *mount_point = point;
      *folder = point + (mount_root == "/" ? group : group.substr(mount_root.size()));
      return true;
    }
    if (!found) *folder = *mount_point = point;
    found = true;
  }
  return found;
}

// The room in the cgroup folder `folder`, or -1 where it sets no limit.
int64_t room_in(const std::string& folder, const cgroup_kind& kind) {
  const int64_t limit = number_after(folder + "/" + kind.limit, "");
  const int64_t usage = number_after(folder + "/" + kind.usage, "");
  if (limit < 0 || usage < 0 || (!kind.v2 && limit >= NO_V1_LIMIT)) return -1;
  int64_t cache = number_after(folder + "/memory.stat", kind.cache);
  if (cache < 0 && !kind.v2) cache = number_after(folder + "/memory.stat", "inactive_file ");
  const int64_t held = std::max<int64_t>(usage - std::max<int64_t>(cache, 0), 0);
  return std::max<int64_t>(limit - held, 0);
}

// The least room of the process's cgroup of `kind` and those above it, up
// to the mount's root; -1 where none sets a limit.
int64_t least_room(const std::string& root, const cgroup_kind& kind) {
  const std::string group = own_cgroup(root, kind);
  std::string folder;
  std::string mount_point;
  if (group.empty() || !cgroup_folder(root, kind, group, &folder, &mount_point)) return -1;
  while (folder.size() > mount_point.size() && folder.back() == '/') folder.pop_back();
  int64_t room = -1;
  for (;;) {
    room = least_known(room, room_in(folder, kind));
    if (folder.size() <= mount_point.size()) break;
    folder.erase(std::max(folder.rfind('/'), mount_point.size()));
  }
  return room;
}

}  // namespace

int64_t cgroup_memory_room(const std::string& root) {
  return least_known(least_room(root, CGROUP_V2), least_room(root, CGROUP_V1));
}

int64_t memory_room() {
  int64_t room = cgroup_memory_room("");
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const int64_t used = std::max<int64_t>(number_after("/proc/self/status", "VmSize:"), 0) * 1024;
    room = least_known(room, std::max<int64_t>(static_cast<int64_t>(limit.rlim_cur) - used, 0));
  }
  const int64_t available_kb = number_after("/proc/meminfo", "MemAvailable:");
  if (available_kb >= 0) room = least_known(room, available_kb * 1024);
  return room;
}
