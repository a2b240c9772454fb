/*
 * Collects the tags written into a file, in order: the loop's two when it is marked, then the
 * track's own, and for Vorbis comments the cover and the loudness tags.
 */
#include "formats/tag_list.h"

#include <string>

#include "formats/cover_image.h"

// Loop numbers are written as given, so the caller converts them to its stream's rate.
std::vector<tag> file_tags(const track_encoding& track, int64_t loop_start, int64_t loop_length) {
  std::vector<tag> tags;
  if (track.loop_points) {
    tags.push_back({"LOOPSTART", std::to_string(loop_start)});
    tags.push_back({"LOOPLENGTH", std::to_string(loop_length)});
  }
  tags.insert(tags.end(), track.tags.begin(), track.tags.end());
  return tags;
}

std::vector<tag> vorbis_comments(const track_encoding& track, int64_t loop_start, int64_t loop_length) {
  std::vector<tag> comments = file_tags(track, loop_start, loop_length);
  if (track.cover != nullptr) comments.push_back({"METADATA_BLOCK_PICTURE", base64(picture_block(*track.cover))});
  comments.insert(comments.end(), track.loudness.begin(), track.loudness.end());
  return comments;
}
