#include "formats/tag_list.h"

#include <string>

std::vector<tag> file_tags(const track_encoding& track, int64_t loop_start, int64_t loop_length) {
  std::vector<tag> tags;
  if (track.loop_points) {
    tags.push_back({"LOOPSTART", std::to_string(loop_start)});
    tags.push_back({"LOOPLENGTH", std::to_string(loop_length)});
  }
  tags.insert(tags.end(), track.tags.begin(), track.tags.end());
  return tags;
}
