#include "formats/id3v2_tag.h"

#include <cstring>
#include <string>

#include "shared/big_endian.h"

namespace loopcut {

namespace {

constexpr size_t HEADER_BYTES = 10;
constexpr unsigned char UTF_8 = 3;        // a text frame's encoding byte
constexpr unsigned char FRONT_COVER = 3;  // an APIC frame's picture type

// A tag with a frame of its own, as music libraries map Vorbis comments to
// ID3v2.4: a text frame, or a frame that names a language and a description
// before its text (COMM, USLT); and the tags, if any, whose value follows its
// own after a slash (the track or disc count).
struct text_frame_row {
  const char* tag;
  const char* frame;
  const char* total = nullptr;
  const char* other_total = nullptr;  // the same count under its other common name
};

constexpr text_frame_row TEXT_FRAMES[] = {
    {"TITLE", "TIT2"},
    {"TRACKNUMBER", "TRCK", "TRACKTOTAL", "TOTALTRACKS"},
    {"ENCODER", "TSSE"},
    {"ALBUM", "TALB"},
    {"ARTIST", "TPE1"},
    {"ALBUMARTIST", "TPE2"},
    {"DATE", "TDRC"},
    {"GENRE", "TCON"},
    {"COMMENT", "COMM"},
    {"DISCNUMBER", "TPOS", "DISCTOTAL", "TOTALDISCS"},
    {"COMPOSER", "TCOM"},
    {"LYRICIST", "TEXT"},
    {"CONDUCTOR", "TPE3"},
    {"REMIXER", "TPE4"},
    {"COPYRIGHT", "TCOP"},
    {"PUBLISHER", "TPUB"},
    {"LABEL", "TPUB"},
    {"ISRC", "TSRC"},
    {"BPM", "TBPM"},
    {"ORIGINALDATE", "TDOR"},
    {"ORIGINALALBUM", "TOAL"},
    {"ORIGINALARTIST", "TOPE"},
    {"GROUPING", "TIT1"},
    {"SUBTITLE", "TIT3"},
    {"DISCSUBTITLE", "TSST"},
    {"MOOD", "TMOO"},
    {"KEY", "TKEY"},
    {"LANGUAGE", "TLAN"},
    {"MEDIA", "TMED"},
    {"ENCODEDBY", "TENC"},
    {"ALBUMSORT", "TSOA"},
    {"ALBUMARTISTSORT", "TSO2"},
    {"ARTISTSORT", "TSOP"},
    {"TITLESORT", "TSOT"},
    {"COMPOSERSORT", "TSOC"},
    {"LYRICS", "USLT"},
};

const text_frame_row* text_frame_for(const std::string& name) {
  for (const text_frame_row& row : TEXT_FRAMES) {
    if (name == row.tag) return &row;
  }
  return nullptr;
}

bool has_language(const char* frame) { return std::strcmp(frame, "COMM") == 0 || std::strcmp(frame, "USLT") == 0; }

// The total that the row's number frame holds after a slash ("1/31"): the
// list's one tag of either of its names, where the list holds one number
// too, without a slash of its own; nullptr where it holds no total or
// several, or no number or several (a total after the last of them would
// be read as that one's), or a number like "1/3": each then a TXXX frame
// of its own, none lost.
const tag* folded_total(const text_frame_row& row, std::span<const tag> tags) {
  if (row.total == nullptr) return nullptr;
  const tag* total = nullptr;
  const tag* number = nullptr;
  for (const tag& t : tags) {
    if (t.name == row.tag) {
      if (number != nullptr) return nullptr;
      number = &t;
    }
    if (t.name != row.total && t.name != row.other_total) continue;
    if (total != nullptr) return nullptr;
    total = &t;
  }
  return number != nullptr && number->value.find('/') == std::string::npos ? total : nullptr;
}

// Whether `name` is written inside another tag's frame (TRACKTOTAL in TRCK).
bool is_folded_into_another(const std::string& name, std::span<const tag> tags) {
  for (const text_frame_row& row : TEXT_FRAMES) {
    const tag* total = folded_total(row, tags);
    if (total != nullptr && total->name == name) return true;
  }
  return false;
}

// One frame: its four-letter id, its syncsafe size, no flags, its payload.
void append_frame(std::vector<unsigned char>& out, const char* id, const std::string& payload) {
  unsigned char header[HEADER_BYTES] = {};
  std::memcpy(header, id, 4);
  store_syncsafe_u28(header + 4, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), header, header + sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
}

// The values of every tag that goes into the same frame as `name` (ARTIST,
// or PUBLISHER and LABEL in TPUB; a TXXX frame's own name), in their order,
// each ended by a NUL but the last: ID3v2.4's list of values, since a tag
// may hold only one frame of an id (and of a TXXX description).
std::string values_for(std::span<const tag> tags, const std::string& name) {
  const text_frame_row* row = text_frame_for(name);
  std::string values;
  bool first = true;  // an empty value is one of the list too
  for (const tag& t : tags) {
    const text_frame_row* other = text_frame_for(t.name);
    const bool same = row != nullptr ? other != nullptr && std::strcmp(other->frame, row->frame) == 0 : t.name == name;
    if (!same) continue;
    if (!first) values += '\0';
    first = false;
    values += t.value;
  }
  return values;
}

// How many earlier tags of the list went into the same frame as tags[i].
size_t tags_of_frame_before(std::span<const tag> tags, size_t i) {
  const text_frame_row* row = text_frame_for(tags[i].name);
  size_t before = 0;
  for (size_t k = 0; k < i; ++k) {
    const text_frame_row* other = text_frame_for(tags[k].name);
    if (row != nullptr ? other != nullptr && std::strcmp(other->frame, row->frame) == 0
                       : other == nullptr && tags[k].name == tags[i].name) {
      ++before;
    }
  }
  return before;
}

// A frame for each frame's worth of `tags`: a frame of its own, or a TXXX frame.
void append_tag_frames(std::vector<unsigned char>& out, std::span<const tag> tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    const tag& t = tags[i];
    const text_frame_row* row = text_frame_for(t.name);
    const size_t before = tags_of_frame_before(tags, i);
    std::string payload(1, static_cast<char>(UTF_8));
    if (row != nullptr && has_language(row->frame)) {
      // A comment or a lyric holds one text, not a list: each tag a frame
      // of its own, told apart by its description, as only one of a
      // language and description may be: the first's empty, a later one's
      // its place among them ("2").
      payload += std::string("eng") + (before == 0 ? "" : std::to_string(before + 1)) + '\0' + t.value;
      append_frame(out, row->frame, payload);
      continue;
    }
    if (is_folded_into_another(t.name, tags) || before > 0) continue;
    if (row != nullptr) {
      payload += values_for(tags, t.name);
      if (const tag* total = folded_total(*row, tags)) payload += "/" + total->value;
      append_frame(out, row->frame, payload);
    } else {
      payload += t.name;
      payload += '\0';  // ends the description
      payload += values_for(tags, t.name);
      append_frame(out, "TXXX", payload);
    }
  }
}

}  // namespace

id3v2_parts id3v2_tag_parts(std::span<const tag> tags, const cover_image* cover, std::span<const tag> last,
                            int32_t padding) {
  id3v2_parts parts;
  parts.head = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};  // version 2.4.0, no flags
  append_tag_frames(parts.head, tags);
  if (cover != nullptr) {
    // The MIME type in ISO 8859-1, ended; the front cover's type; no
    // description; the picture.
    std::string fields(1, static_cast<char>(UTF_8));
    fields += cover->mime_type;
    fields += '\0';
    fields += static_cast<char>(FRONT_COVER);
    fields += '\0';
    unsigned char header[HEADER_BYTES] = {'A', 'P', 'I', 'C'};
    store_syncsafe_u28(header + 4, static_cast<uint32_t>(fields.size() + cover->data.size()));
    parts.head.insert(parts.head.end(), header, header + sizeof header);
    parts.head.insert(parts.head.end(), fields.begin(), fields.end());
    parts.picture = cover->data;
  }
  append_tag_frames(parts.tail, last);
  parts.tail.resize(parts.tail.size() + static_cast<size_t>(padding), 0);
  store_syncsafe_u28(parts.head.data() + 6, static_cast<uint32_t>(id3v2_tag_bytes(parts) - static_cast<int64_t>(HEADER_BYTES)));
  return parts;
}

int64_t id3v2_tag_bytes(const id3v2_parts& parts) {
  return static_cast<int64_t>(parts.head.size() + parts.picture.size() + parts.tail.size());
}

std::vector<unsigned char> id3v2_tag(std::span<const tag> tags, const cover_image* cover, std::span<const tag> last,
                                     int32_t padding) {
  const id3v2_parts parts = id3v2_tag_parts(tags, cover, last, padding);
  std::vector<unsigned char> out = parts.head;
  out.insert(out.end(), parts.picture.begin(), parts.picture.end());
  out.insert(out.end(), parts.tail.begin(), parts.tail.end());
  return out;
}

}  // namespace loopcut
