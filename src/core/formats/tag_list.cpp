/*
 * Puts a track's tags in order and packs them as Vorbis comments: a count, then a byte length and
 * NAME=value for each. comment_list starts from the list of file_tags and adds the cover and the
 * loudness tags, which file_tags leaves out.
 */
#include "formats/tag_list.h"

#include <string>

#include "formats/cover_image.h"
#include "shared/little_endian.h"

namespace loopcut {

namespace {

void append_u32(long_packet& list, uint32_t value) {
  unsigned char bytes[4];
  store_u32(bytes, value);
  append_packet_bytes(list, bytes, sizeof bytes);
}

void append_comment(long_packet& list, const tag& t) {
  const std::string comment = t.name + "=" + t.value;
  append_u32(list, static_cast<uint32_t>(comment.size()));
  append_packet_bytes(list, reinterpret_cast<const unsigned char*>(comment.data()), comment.size());
}

}  // namespace

std::vector<tag> file_tags(const track_encoding& track, int64_t loop_start, int64_t loop_length) {
  std::vector<tag> tags;
  if (track.loop_points) {
    tags.push_back({"LOOPSTART", std::to_string(loop_start)});
    tags.push_back({"LOOPLENGTH", std::to_string(loop_length)});
  }
  tags.insert(tags.end(), track.tags.begin(), track.tags.end());
  return tags;
}

long_packet comment_list(const track_encoding& track, int64_t loop_start, int64_t loop_length) {
  const std::vector<tag> tags = file_tags(track, loop_start, loop_length);
  long_packet list;
  // Must match the entries appended below: two loop tags, three track tags, a cover and one
  // loudness tag give 7.
  append_u32(list, static_cast<uint32_t>(tags.size() + (track.cover != nullptr ? 1 : 0) + track.loudness.size()));
  for (const tag& t : tags) append_comment(list, t);
  if (track.cover != nullptr) {
    static constexpr char NAME[] = "METADATA_BLOCK_PICTURE=";
    // The length goes ahead of text that is not made yet, so picture_text_bytes must give its
    // exact size; the name adds 23 bytes, without its terminating zero.
    append_u32(list, static_cast<uint32_t>(picture_text_bytes(*track.cover) + static_cast<int64_t>(sizeof NAME - 1)));
    append_packet_bytes(list, reinterpret_cast<const unsigned char*>(NAME), sizeof NAME - 1);
    list.push_back({{}, track.cover});
  }
  for (const tag& t : track.loudness) append_comment(list, t);
  return list;
}

}  // namespace loopcut
