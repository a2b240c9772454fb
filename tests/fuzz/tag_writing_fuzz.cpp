// Each format's tag writing: a tag list from the input (--tag texts and
// named options), with or without the loop's marks, a cover and the
// loudness, checked as a run checks it, then a short file of the format
// written through its encoder into memory, with the track's planned tags,
// and the loudness given afterwards in place, as a run gives it. The
// property: a list the checks take comes back from the file whole, as
// readers written here from each structure's definition read it (Vorbis
// comments in FLAC's block, Ogg Vorbis's and Opus's headers; ID3v2 frames in
// MP3 and a WAV file's id3 chunk; the WAV INFO list), the cover's bytes
// with it; a list the checks refuse is refused before anything is written.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/loopcut_core.h"
#include "formats/output_format.h"
#include "fuzz_support.h"
#include "tag_readers.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

using bytes = std::vector<unsigned char>;

constexpr size_t MOST_TAGS = 12;
constexpr int32_t AUDIO_BYTES = 588 * BYTES_PER_FRAME;  // 1/75 s

int write_into(void* context, int64_t offset, const unsigned char* data, size_t n) {
  bytes& file = *static_cast<bytes*>(context);
  const auto at = static_cast<size_t>(offset);
  if (file.size() < at + n) file.resize(at + n);
  std::copy(data, data + n, file.begin() + static_cast<std::ptrdiff_t>(at));
  return 0;
}

bool is_number(const std::string& text) {
  return !text.empty() && std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// What the file says of its tags, as its readers find them: a Vorbis
// comment list in order, or ID3v2 frames (and a WAV file's INFO fields).
struct tags_read {
  std::vector<read_tag> comments;
  std::vector<id3_frame> frames;
  std::vector<read_tag> info;
  bool id3 = false;
  bool has_picture = false;
  picture_read picture;  // the cover as the file holds it
};

void read_picture_comment(tags_read& read) {
  for (auto it = read.comments.begin(); it != read.comments.end(); ++it) {
    if (it->name != "METADATA_BLOCK_PICTURE") continue;
    bytes block;
    std::string why = decode_base64(it->value, &block);
    if (why.empty()) why = read_picture(block, &read.picture);
    expect(why.empty(), "METADATA_BLOCK_PICTURE: " + why);
    read.has_picture = true;
    read.comments.erase(it);
    return;
  }
}

// Ogg: the identification header alone on the first page, the comment
// header (`comment_magic`, the list, then what the format allows after it)
// and every header ended with its page before the audio, at granule 0.
void read_ogg(const bytes& file, const std::string& id_magic, const std::string& comment_magic, bool framing,
              size_t headers, tags_read& read) {
  std::vector<ogg_packet_read> packets;
  const std::string why = read_ogg_packets(file, &packets);
  expect(why.empty(), "the Ogg stream: " + why);
  expect(packets.size() > headers, "the Ogg stream holds its headers and audio");
  const auto begins = [](const ogg_packet_read& p, const std::string& magic) {
    return p.bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), p.bytes.begin());
  };
  expect(begins(packets[0], id_magic) && packets[0].ends_page, "the identification header alone on its page");
  expect(begins(packets[1], comment_magic), "the comment header second");
  expect(packets[headers - 1].ends_page, "the headers end their page before the audio");
  for (size_t i = 0; i < headers; ++i) expect(packets[i].granule == 0, "a header page at granule 0");
  std::string vendor;
  size_t end = 0;
  const bytes& comment = packets[1].bytes;
  const std::string list_why =
      read_vorbis_comments(byte_span(comment).subspan(comment_magic.size()), &vendor, &read.comments, &end);
  expect(list_why.empty(), "the comment header: " + list_why);
  end += comment_magic.size();
  if (framing) expect(end < comment.size() && (comment[end] & 1) != 0, "the comment header's framing bit");
  read_picture_comment(read);
}

void read_flac(const bytes& file, tags_read& read) {
  std::vector<flac_block> blocks;
  size_t audio_at = 0;
  std::string why = read_flac_blocks(file, &blocks, &audio_at);
  expect(why.empty(), "the FLAC stream: " + why);
  int comment_blocks = 0;
  for (const flac_block& block : blocks) {
    if (block.type == 4) {
      ++comment_blocks;
      std::string vendor;
      size_t end = 0;
      why = read_vorbis_comments(block.body, &vendor, &read.comments, &end);
      expect(why.empty() && end == block.body.size(), "the FLAC comment block: " + why);
    }
    if (block.type == 6) {
      expect(!read.has_picture, "one FLAC picture block");
      why = read_picture(block.body, &read.picture);
      expect(why.empty(), "the FLAC picture block: " + why);
      read.has_picture = true;
    }
  }
  expect(comment_blocks == 1, "one FLAC comment block");
}

// The tag's frames, the cover taken out of them; the tag's length.
size_t read_id3_frames(byte_span body, tags_read& read) {
  size_t tag_bytes = 0;
  const std::string why = read_id3v2(body, &read.frames, &tag_bytes);
  expect(why.empty(), "the ID3v2 tag: " + why);
  read.id3 = true;
  for (auto it = read.frames.begin(); it != read.frames.end(); ++it) {
    if (it->id != "APIC") continue;
    expect(!read.has_picture, "one APIC frame");
    read.has_picture = true;
    read.picture.type = static_cast<uint32_t>(it->picture_type);
    read.picture.mime = it->mime;
    read.picture.description = it->description;
    read.picture.data = it->data;
    read.frames.erase(it);
    break;
  }
  return tag_bytes;
}

void read_mp3(const bytes& file, tags_read& read) {
  const size_t tag_bytes = read_id3_frames(file, read);
  expect(tag_bytes + 1 < file.size() && file[tag_bytes] == 0xFF && (file[tag_bytes + 1] & 0xE0) == 0xE0,
         "an MPEG frame right after the tag");
}

// WAV: the format, the audio, then the loop's smpl chunk where it has one,
// the INFO list where a tag has a field, and the id3 chunk where it is tagged.
void read_wav(const bytes& file, const track_encoding& track, tags_read& read) {
  std::vector<riff_chunk> chunks;
  const std::string why = read_riff(file, &chunks);
  expect(why.empty(), "the RIFF file: " + why);
  expect(chunks.size() >= 2 && chunks[0].id == "fmt " && chunks[1].id == "data" &&
             chunks[1].body.size() == static_cast<size_t>(track.data_bytes),
         "the format and the audio first");
  size_t k = 2;
  if (track.loop_points) expect(k < chunks.size() && chunks[k++].id == "smpl", "the smpl chunk after the audio");
  if (k < chunks.size() && chunks[k].id == "LIST") {
    const std::string info_why = read_info_list(chunks[k++].body, &read.info);
    expect(info_why.empty(), "the INFO list: " + info_why);
  }
  if (k < chunks.size() && chunks[k].id == "id3 ") {
    expect(read_id3_frames(chunks[k].body, read) == chunks[k].body.size(), "the id3 chunk is its tag");
    ++k;
  }
  expect(k == chunks.size(), "no chunk beyond the tags");
}

tags_read read_back(const bytes& file, const track_encoding& track, const std::string& format) {
  tags_read read;
  if (format == "flac") read_flac(file, read);
  if (format == "ogg") read_ogg(file, "\x01vorbis", "\x03vorbis", true, 3, read);
  if (format == "opus") read_ogg(file, "OpusHead", "OpusTags", false, 2, read);
  if (format == "mp3") read_mp3(file, read);
  if (format == "wav") read_wav(file, track, read);
  return read;
}

// A Vorbis comment list: the loop's marks first where the file has them,
// then the track's tags and the loudness, in order.
void compare_comments(const tags_read& read, const track_encoding& track, const std::vector<tag>& loudness) {
  std::vector<read_tag> list = read.comments;
  if (track.loop_points) {
    expect(list.size() >= 2 && list[0].name == "LOOPSTART" && list[1].name == "LOOPLENGTH" && is_number(list[0].value) &&
               is_number(list[1].value),
           "the loop's marks first");
    list.erase(list.begin(), list.begin() + 2);
  }
  std::vector<tag> expected = track.tags;
  expected.insert(expected.end(), loudness.begin(), loudness.end());
  expect(list.size() == expected.size(), "as many comments as tags: " + std::to_string(list.size()) + " for " +
                                             std::to_string(expected.size()));
  for (size_t i = 0; i < list.size(); ++i) {
    expect(list[i].name == expected[i].name && list[i].value == expected[i].value,
           "comment " + std::to_string(i) + " is " + list[i].name + "=" + list[i].value + ", not " +
               expected[i].name + "=" + expected[i].value);
  }
}

bool is_number_tag(const std::string& name) { return name == "TRACKNUMBER" || name == "DISCNUMBER"; }

// A number and its total as ID3v2's TRCK and TPOS hold them, "N/T": two
// values. A total goes with its number only where the frame holds one
// number: one of several is each as given.
void split_number(std::vector<std::string>& values, const std::string& value) {
  const size_t slash = value.find('/');
  values.push_back(value.substr(0, slash));
  if (slash != std::string::npos) values.push_back(value.substr(slash + 1));
}

// ID3v2 frames: each tag's value under a TXXX frame that its name
// describes, or else in a frame of its own (whichever that is: the frames'
// ids are the unit tests'), a number and its total apart; nothing lost, and
// nothing more.
void compare_frames(const tags_read& read, const std::vector<tag>& expected_tags, bool loop_points) {
  std::vector<read_tag> named;       // TXXX's
  std::vector<std::string> unnamed;  // every other frame's values
  for (const id3_frame& frame : read.frames) {
    for (const std::string& value : frame.values) {
      if (frame.id == "TXXX") {
        named.push_back({frame.description, value});
      } else if ((frame.id == "TRCK" || frame.id == "TPOS") && frame.values.size() == 1) {
        split_number(unnamed, value);
      } else {
        unnamed.push_back(value);
      }
    }
  }
  // A comment or a lyric may come more than once, each of its own language
  // and description.
  for (size_t i = 0; i < read.frames.size(); ++i) {
    const id3_frame& frame = read.frames[i];
    if (frame.id != "COMM" && frame.id != "USLT") continue;
    expect(frame.language == "eng", "a comment's or lyric's language");
    for (size_t k = 0; k < i; ++k) {
      expect(read.frames[k].id != frame.id || read.frames[k].description != frame.description,
             "two " + frame.id + " frames of one description");
    }
  }
  for (const char* mark : {"LOOPSTART", "LOOPLENGTH"}) {
    const auto found = std::find_if(named.begin(), named.end(), [&](const read_tag& t) { return t.name == mark; });
    expect((found != named.end()) == loop_points, std::string(mark) + " where the loop is marked");
    if (found != named.end()) {
      expect(is_number(found->value), std::string(mark) + " is a number");
      named.erase(found);
    }
  }
  std::vector<std::string> expected_unnamed;
  for (const tag& t : expected_tags) {
    const auto found = std::find_if(named.begin(), named.end(),
                                    [&](const read_tag& r) { return r.name == t.name && r.value == t.value; });
    if (found != named.end()) {
      named.erase(found);
    } else if (is_number_tag(t.name) && std::count_if(expected_tags.begin(), expected_tags.end(),
                                                       [&](const tag& other) { return other.name == t.name; }) == 1) {
      split_number(expected_unnamed, t.value);
    } else {
      expected_unnamed.push_back(t.value);
    }
  }
  expect(named.empty(), "a TXXX frame of no tag given: " + (named.empty() ? "" : named[0].name));
  std::sort(unnamed.begin(), unnamed.end());
  std::sort(expected_unnamed.begin(), expected_unnamed.end());
  const auto joined = [](const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += "[" + value + "]";
    return text;
  };
  expect(unnamed == expected_unnamed,
         "the frames' values " + joined(unnamed) + " are not the tags' " + joined(expected_unnamed));
}

// The INFO list: a field for each tag of an ASCII value that RIFF's INFO
// has a field for, in order.
void compare_info(const tags_read& read, const std::vector<tag>& tags) {
  struct field_row {
    const char* field;
    const char* tag;
  };
  constexpr field_row FIELDS[] = {{"INAM", "TITLE"},  {"IPRD", "ALBUM"},   {"IART", "ARTIST"},      {"ICRD", "DATE"},
                                  {"IGNR", "GENRE"},  {"ICMT", "COMMENT"}, {"ITRK", "TRACKNUMBER"}, {"ISFT", "ENCODER"}};
  std::vector<read_tag> expected;
  for (const tag& t : tags) {
    if (!std::all_of(t.value.begin(), t.value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) continue;
    for (const field_row& row : FIELDS) {
      if (t.name == row.tag) expected.push_back({row.field, t.value});
    }
  }
  expect(read.info.size() == expected.size(), "an INFO field for each tag it has one for");
  for (size_t i = 0; i < expected.size(); ++i) {
    expect(read.info[i].name == expected[i].name && read.info[i].value == expected[i].value,
           "INFO field " + read.info[i].name + " holds " + read.info[i].value);
  }
}

void compare(const tags_read& read, const track_encoding& track, const std::vector<tag>& loudness,
             const std::string& format, const cover_image* cover, const bytes& picture) {
  if (read.id3 || format == "wav") {
    std::vector<tag> expected = track.tags;
    expected.insert(expected.end(), loudness.begin(), loudness.end());
    const bool tagged = !expected.empty() || cover != nullptr;
    expect(read.id3 == tagged, "an ID3v2 tag where the file is tagged");
    compare_frames(read, expected, track.loop_points && format == "mp3");
    if (format == "wav") compare_info(read, track.tags);
  } else {
    compare_comments(read, track, loudness);
  }
  expect(read.has_picture == (cover != nullptr), "the cover where there is one");
  if (cover != nullptr) {
    expect(read.picture.type == 3 && read.picture.mime == "image/png" && read.picture.description.empty() &&
               read.picture.data == picture,
           "the cover's bytes as a front cover");
  }
}

// The loudness's own tags with values of the input's, each no longer than
// its stand-in; or none, as for silence.
std::vector<tag> measured_loudness(const std::vector<tag>& stand_ins, fuzz_input& in) {
  if (take_byte(in) % 4 == 0) return {};
  std::vector<tag> tags;
  for (const tag& t : stand_ins) {
    char value[32];
    const auto raw = static_cast<int32_t>(take_number(in, 4));
    if (t.name.find("PEAK") != std::string::npos) {
      std::snprintf(value, sizeof value, "%.6f", static_cast<double>(raw & 0xFFFFF) / 0xFFFFF);
    } else if (t.name.rfind("R128", 0) == 0) {
      std::snprintf(value, sizeof value, "%d", raw % 32768);
    } else {
      std::snprintf(value, sizeof value, "%.2f dB", static_cast<double>(raw % 10000) / 100);
    }
    tags.push_back({t.name, value});
  }
  return tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in = {data, size};
  const auto formats = output_formats();
  const output_format& format = *formats[take_byte(in) % formats.size()];
  const std::string format_name = describe_format(format).name;
  const uint8_t flags = take_byte(in);
  const int32_t index = take_byte(in) % TRACK_COUNT;
  output_options output;
  output.format = &format;
  output.loop_points = (flags & 1) != 0;
  output.replaygain = (flags & 2) != 0;
  output.cover = (flags & 4) != 0;
  // The tags, each a --tag text or a named option's value.
  for (size_t k = 0; k < MOST_TAGS && in.left > 0; ++k) {
    const uint8_t kind = take_byte(in);
    const std::string text = take_text(in, in.left);
    const std::vector<refusal> refused = kind % 4 == 0 ? set_tag_option(output, TAG_OPTIONS[kind / 4 % 6], text)
                                                       : add_tag(output, text);
    if (!refused.empty()) return 0;  // refused as given: nothing is written
  }
  if (!check_output(DEFAULT_RUN, output).empty()) return 0;  // refused by the checks: nothing is written

  static const bytes picture = test_png(4, 3, 8, 3, 2, 7);
  cover_handle cover;
  if (output.cover) expect(take_cover(picture, "cover.png", &cover).empty(), "the stand-in cover is one");
  track_plan plan = plan_track(index, DEFAULT_RUN, output, cover.get());
  expect(plan.encoding.tags.size() >= output.tags.size() &&
             std::equal(output.tags.begin(), output.tags.end(), plan.encoding.tags.end() - static_cast<std::ptrdiff_t>(output.tags.size()),
                        [](const tag& a, const tag& b) { return a.name == b.name && a.value == b.value; }),
         "the plan passes the user's tags on, last and in order");
  plan.encoding.data_bytes = AUDIO_BYTES;

  bytes file;
  const sink_handle out = open_sink({write_into, nullptr, &file, true});
  void* encoder = nullptr;
  bytes audio(AUDIO_BYTES, 0);
  const bool written = format.start(*out, plan.encoding, &encoder) &&
                       format.feed(encoder, audio.data(), AUDIO_BYTES) && format.finish(encoder, true) &&
                       sink_flush(*out);
  expect(written, "a checked tag list refused by the " + format_name + " writer: " + sink_failure_text(*out));
  if (format.holds_tag != nullptr) return 0;  // a format of no tags (raw): nothing to read back

  compare(read_back(file, plan.encoding, format_name), plan.encoding, plan.encoding.loudness, format_name, cover.get(),
          picture);
  if (plan.encoding.loudness.empty()) return 0;
  // The loudness measured: its values in place of the stand-ins.
  const std::vector<tag> loudness = measured_loudness(plan.encoding.loudness, in);
  const size_t length = file.size();
  const sink_handle again = open_sink({write_into, nullptr, &file, true});
  expect(write_loudness(plan, loudness, *again) && sink_flush(*again),
         "the loudness refused in place: " + std::string(sink_failure_text(*again)));
  expect(file.size() == length, "the loudness given in place keeps the file's length");
  compare(read_back(file, plan.encoding, format_name), plan.encoding, loudness, format_name, cover.get(), picture);
  return 0;
}
