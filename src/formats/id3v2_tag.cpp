#include "formats/id3v2_tag.h"

#include <cstring>
#include <string>

#include "shared/big_endian.h"

namespace {

constexpr size_t HEADER_BYTES = 10;
constexpr unsigned char UTF_8 = 3;        // a text frame's encoding byte
constexpr unsigned char FRONT_COVER = 3;  // an APIC frame's picture type

// A tag with a frame of its own: a text frame, or a comment frame (which
// names a language and a description before its text); and the tag, if any,
// whose value follows its own after a slash.
struct text_frame_row {
  const char* tag;
  const char* frame;
  const char* total;
};

constexpr text_frame_row TEXT_FRAMES[] = {
    {"TITLE", "TIT2", nullptr},   {"TRACKNUMBER", "TRCK", "TRACKTOTAL"},
    {"ENCODER", "TSSE", nullptr}, {"ALBUM", "TALB", nullptr},
    {"ARTIST", "TPE1", nullptr},  {"ALBUMARTIST", "TPE2", nullptr},
    {"DATE", "TDRC", nullptr},    {"GENRE", "TCON", nullptr},
    {"COMMENT", "COMM", nullptr},
};

const text_frame_row* text_frame_for(const std::string& name) {
  for (const text_frame_row& row : TEXT_FRAMES) {
    if (name == row.tag) return &row;
  }
  return nullptr;
}

// Whether `name` is written inside another tag's frame (TRACKTOTAL in TRCK),
// which the list also holds.
bool is_folded_into_another(const std::string& name, std::span<const tag> tags) {
  for (const text_frame_row& row : TEXT_FRAMES) {
    if (row.total == nullptr || name != row.total) continue;
    for (const tag& t : tags) {
      if (t.name == row.tag) return true;
    }
  }
  return false;
}

const std::string* value_of(std::span<const tag> tags, const char* name) {
  for (const tag& t : tags) {
    if (t.name == name) return &t.value;
  }
  return nullptr;
}

// One frame: its four-letter id, its syncsafe size, no flags, its payload.
void append_frame(std::vector<unsigned char>& out, const char* id, const std::string& payload) {
  unsigned char header[HEADER_BYTES] = {};
  std::memcpy(header, id, 4);
  store_syncsafe_u28(header + 4, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), header, header + sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
}

// A frame for each tag of `tags`, each a frame of its own or a TXXX frame.
void append_tag_frames(std::vector<unsigned char>& out, std::span<const tag> tags) {
  for (const tag& t : tags) {
    if (is_folded_into_another(t.name, tags)) continue;
    std::string payload(1, static_cast<char>(UTF_8));
    if (const text_frame_row* row = text_frame_for(t.name)) {
      if (std::strcmp(row->frame, "COMM") == 0) payload += std::string("eng") + '\0';  // no description
      payload += t.value;
      if (row->total != nullptr) {
        if (const std::string* total = value_of(tags, row->total)) payload += "/" + *total;
      }
      append_frame(out, row->frame, payload);
    } else {
      payload += t.name;
      payload += '\0';  // ends the description
      payload += t.value;
      append_frame(out, "TXXX", payload);
    }
  }
}

}  // namespace

std::vector<unsigned char> id3v2_tag(std::span<const tag> tags, const cover_image* cover, std::span<const tag> last,
                                     int32_t padding) {
  std::vector<unsigned char> out = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};  // version 2.4.0, no flags
  append_tag_frames(out, tags);
  if (cover != nullptr) {
    // The MIME type in ISO 8859-1, ended; the front cover's type; no description.
    std::string payload(1, static_cast<char>(UTF_8));
    payload += cover->mime_type;
    payload += '\0';
    payload += static_cast<char>(FRONT_COVER);
    payload += '\0';
    payload.append(cover->data.begin(), cover->data.end());
    append_frame(out, "APIC", payload);
  }
  append_tag_frames(out, last);
  out.resize(out.size() + static_cast<size_t>(padding), 0);
  store_syncsafe_u28(out.data() + 6, static_cast<uint32_t>(out.size() - HEADER_BYTES));
  return out;
}
