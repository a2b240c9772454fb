// Files ready for a music library, through the real binary: album tags, a
// cover, numbered names, ReplayGain, a playlist, each read back by programs
// the project did not write (ffprobe, metaflac, ffmpeg's ebur128 filter).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "built_formats.h"
#include "child_process.h"
#include "reference_tracks.h"
#include "refusal_cases.h"
#include "required_programs.h"
#include "test_pictures.h"
#include "shared/little_endian.h"
#include "synthetic_audio.h"

using namespace loopcut;

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }



// The formats of this build that tag the loudness.
std::vector<built_format> formats_taking_loudness() {
  return built_formats_where([](const built_format& format) { return format.loudness; });
}

// The command that prints a file's tags as "TAG:NAME=value" lines: ffprobe,
// but for WAV files mutagen, since ffmpeg drops a WAV file's ID3 tags where
// it has INFO's.
std::string tag_reader(const std::string& format, const fs::path& file) {
  if (format == "wav") return "mutagen-inspect '" + file.string() + "' | sed -n 's/^TXXX=/TAG:/p'";
  return "ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 '" + file.string() + "'";
}

// The chunks of a RIFF file, by their ids, each with its body; and whether
// the sizes add up to the file's length exactly.
struct riff_chunks {
  bool sizes_agree = false;
  std::vector<std::pair<std::string, std::vector<unsigned char>>> chunks;
};

riff_chunks read_riff(const std::vector<unsigned char>& file) {
  riff_chunks riff;
  if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF") return riff;
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = load_u32(&file[at + 4]);
    if (at + 8 + size > file.size()) return riff;
    riff.chunks.push_back({std::string(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4),
                           std::vector<unsigned char>(file.begin() + static_cast<long>(at) + 8,
                                                      file.begin() + static_cast<long>(at + 8 + size))});
    at += 8 + size + size % 2;
  }
  riff.sizes_agree = at == file.size() && load_u32(&file[4]) == file.size() - 8;
  return riff;
}

// A picture that ffmpeg draws: 32 x 24, in the format its name's extension says.
fs::path drawn_cover(const scratch_dir& dir, const std::string& name) {
  command_output("ffmpeg -v error -f lavfi -i color=c=0x336699:s=32x24 -frames:v 1 -y " + shell_quoted(dir / name));
  return dir / name;
}

// A tagged WAV file: everything of the untagged one first, then the INFO
// list, then an id3 chunk of every tag and the cover, which the readers of
// the field all show in UTF-8; its size known exactly before it is written,
// ReplayGain's values included.
TEST(LibraryOutput, WavFilesTakeEveryTagInAnId3ChunkAfterTheData) {
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe", "mediainfo", "exiftool", "mutagen-inspect");
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, {"T2", "1", "--loop-points"}).exit_status, 0);
  scratch_dir tagged;
  link_full_archive(tagged);
  const std::vector<std::string> args = {"T2",          "1", "--loop-points", "--album=ゲーム音楽", "--artist=作曲者",
                                         "--date=1998", "--genre=Game", "--comment=odd", "--album-artist=グループ",
                                         "--tag=VERSION=Arranged", "--tag=COMPOSER=Someone", "--replaygain", "--cover=" +
                                         drawn_cover(tagged, "cover.png").string()};
  const process_result result = run_loopcut(tagged.path, args);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const fs::path file = tagged / track_name(2);
  const std::vector<unsigned char> before = read_file(plain / track_name(2));
  const std::vector<unsigned char> after = read_file(file);
  // Everything of the untagged file, the smpl chunk included, comes first, unchanged.
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
  const riff_chunks riff = read_riff(after);
  EXPECT_TRUE(riff.sizes_agree);
  ASSERT_EQ(riff.chunks.size(), 5u);
  EXPECT_EQ(riff.chunks[2].first, "smpl");
  EXPECT_EQ(riff.chunks[3].first, "LIST");
  EXPECT_EQ(std::string(riff.chunks[3].second.begin(), riff.chunks[3].second.begin() + 4), "INFO");
  EXPECT_EQ(riff.chunks[4].first, "id3 ");
  // INFO's fields declare no encoding and its readers take them as Latin-1:
  // it holds the ASCII values alone, in the tags' order.
  std::string fields;
  const std::vector<unsigned char>& info = riff.chunks[3].second;
  for (size_t at = 4; at + 8 <= info.size();) {
    const uint32_t size = load_u32(&info[at + 4]);
    fields += std::string(info.begin() + static_cast<long>(at), info.begin() + static_cast<long>(at) + 4) + "=" +
              std::string(info.begin() + static_cast<long>(at) + 8, info.begin() + static_cast<long>(at + 8 + size - 1)) +
              "\n";
    at += 8 + size + size % 2;
  }
  EXPECT_EQ(fields, "ITRK=2\nISFT=loopcut " LOOPCUT_VERSION "\nICRD=1998\nIGNR=Game\nICMT=odd\n");
  // The listing's size is the file's, to the byte.
  std::vector<std::string> listed = args;
  listed.push_back("--list");
  EXPECT_TRUE(contains(run_loopcut(tagged.path, listed).out, " " + std::to_string(after.size()) + "  " + track_name(2)));

  const std::string quoted_file = shell_quoted(file);
  struct reader_case {
    std::string command;
    std::vector<std::string> lines;  // each a whole line of what it prints
  };
  const reader_case readers[] = {
      {"mediainfo " + quoted_file + " | sed 's/  *: /: /'",
       {"Track name: " + title_of(2), "Album: ゲーム音楽", "Album/Performer: グループ", "Cover: Yes",
        "Cover MIME: image/png", "REPLAYGAIN_TRACK_GAIN: "}},
      {"exiftool " + quoted_file + " | sed 's/  *: /: /'",
       {"Title: " + title_of(2), "Album: ゲーム音楽", "Artist: 作曲者", "Band: グループ", "Picture MIME Type: image/png",
        "Picture Type: Front Cover"}},
      // ffmpeg reads the INFO list's text, and the id3 chunk's only where there is none.
      {"ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_name -of default=nw=1 " + quoted_file,
       {"TAG:genre=Game", "TAG:date=1998", "TAG:comment=odd", "codec_name=png", "TAG:comment=Cover (front)"}},
      {"mutagen-inspect " + quoted_file,
       {"TIT2=" + title_of(2), "TALB=ゲーム音楽", "TPE1=作曲者", "TPE2=グループ", "TCOM=Someone", "TXXX=VERSION=Arranged",
        "TRCK=2/31", "APIC=cover front,  (image/png, "}},
  };
  for (const reader_case& reader : readers) {
    const std::string shown = "\n" + command_output(reader.command);
    // No UTF-8 read as Latin-1: its lead bytes of these values, U+00E3 to U+00E9, would show as "ã" to "é".
    for (const char* misread : {"\u00E3", "\u00E4", "\u00E5", "\u00E6", "\u00E7", "\u00E8", "\u00E9"}) {
      EXPECT_FALSE(contains(shown, misread)) << reader.command << ": " << misread << shown;
    }
    for (const std::string& line : reader.lines) {
      const bool prefix = line.back() == ' ' || line.back() == ',';
      EXPECT_TRUE(contains(shown, "\n" + line + (prefix ? "" : "\n"))) << reader.command << ": " << line << shown;
    }
  }
  EXPECT_TRUE(contains(command_output("mutagen-inspect " + quoted_file), "TXXX=REPLAYGAIN_TRACK_GAIN="));
}

#if LOOPCUT_HAS_FLAC

TEST(LibraryOutput, FlacFilesTakeTheTagsTheCoverAndNumberedNames) {
  REQUIRE_PROGRAMS("metaflac", "ffmpeg");
  scratch_dir dir;
  link_full_archive(dir);
  const fs::path cover = drawn_cover(dir, "cover.png");
  const process_result result =
      run_loopcut(dir.path, {"T1-2", "1", "--format=flac", "--numbered", "--album=Album", "--album-artist=Band",
                             "--tag=mood=calm", "--tag=MOOD=late", "--cover=cover.png", "-o", "out"});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const fs::path file = dir / ("out/01 " + title_of(1) + ".flac");
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"01 " + title_of(1) + ".flac", "02 " + title_of(2) + ".flac"}));
  EXPECT_EQ(command_output("metaflac --export-tags-to=- " + shell_quoted(file)),
            "TITLE=" + title_of(1) + "\nTRACKNUMBER=1\nTRACKTOTAL=31\nENCODER=loopcut " LOOPCUT_VERSION
            "\nALBUM=Album\nALBUMARTIST=Band\nMOOD=calm\nMOOD=late\n");
  const std::string picture = command_output("metaflac --list --block-type=PICTURE " + shell_quoted(file));
  for (const char* line : {"type: 3 (Cover (front))", "MIME type: image/png", "width: 32", "height: 24", "depth: 24"}) {
    EXPECT_TRUE(contains(picture, line)) << line << "\n" << picture;
  }
  command_output("metaflac --export-picture-to=" + shell_quoted(dir / "back.png") + " " + shell_quoted(file));
  EXPECT_EQ(read_file(dir / "back.png"), read_file(cover));

  drawn_cover(dir, "cover.jpg");
  ASSERT_EQ(run_loopcut(dir.path, {"T2", "1", "--format=flac", "--cover=cover.jpg"}).exit_status, 0);
  const std::string jpeg =
      command_output("metaflac --list --block-type=PICTURE " + shell_quoted(dir / (title_of(2) + ".flac")));
  for (const char* line : {"MIME type: image/jpeg", "width: 32", "height: 24", "depth: 24"}) {
    EXPECT_TRUE(contains(jpeg, line)) << line << "\n" << jpeg;
  }
}

#endif

// The loudness tags against ffmpeg's own EBU R128 measurement of the
// written files, to 0.25 dB: ReplayGain 2.0's gains to -18 LUFS and sample
// peaks, or Opus's R128 gains to -23 LUFS in 1/256 dB with the stream's own
// output gain left at 0.
TEST(LibraryOutput, LoudnessTagsAgreeWithFfmpegsMeasurement) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe", "mutagen-inspect");
  constexpr long long TRACK_3_END = 56689212;
  scratch_dir dir;
  std::vector<track_entry> table;
  for (const reference_track& t : REFERENCE_TRACKS) table.push_back({t.start, t.loop_start, t.loop_end});
  // Tones with noise, track 2 at half their level and track 3 at a quarter,
  // so that loudness and peak differ from track to track.
  std::vector<unsigned char> archive(static_cast<size_t>(TRACK_3_END));
  fill_synthetic(archive.data(), 0, static_cast<int32_t>(TRACK_3_END), synthetic_content::tones_and_noise,
                 table.data(), static_cast<int>(table.size()));
  for (int n = 2; n <= 3; ++n) {
    for (int32_t at = REFERENCE_TRACKS[n - 1].start; at < REFERENCE_TRACKS[n - 1].loop_end; at += 2) {
      store_i16(&archive[static_cast<size_t>(at)], static_cast<int16_t>(load_i16(&archive[static_cast<size_t>(at)]) >>
                                                                         (n - 1)));
    }
  }
  write_file(dir / "music.dat", archive);
  auto measured = [&](const std::string& input) {
    const std::string out = command_output("ffmpeg -hide_banner -nostats " + input +
                                           " -af ebur128=peak=sample -f null - 2>&1");
    const size_t summary = out.rfind("Summary:");
    const double lufs = std::stod(out.substr(out.find("I:", summary) + 2));
    const double peak_db = std::stod(out.substr(out.find("Peak:", summary) + 5));
    return std::pair<double, double>{lufs, std::pow(10.0, peak_db / 20.0)};
  };
  auto tag_value = [](const std::string& tags, const std::string& name) {
    const size_t at = tags.find("tag:" + name + "=");
    return at == std::string::npos ? NAN : std::stod(tags.substr(at + name.size() + 5));
  };
  for (const built_format& format : formats_taking_loudness()) {
    SCOPED_TRACE(format.name);
    const scratch_dir out;
    const process_result result = run_loopcut(
        dir.path, {"T1-3", "1", "F5", std::string("--format=") + format.name, "--replaygain", "-o", out.path.string()});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    std::string list;
    for (int n = 1; n <= 3; ++n) list += "file '" + (out / (title_of(n) + format.extension)).string() + "'\n";
    write_file(out / "album.txt", std::vector<unsigned char>(list.begin(), list.end()));
    const auto [album_lufs, album_peak] = measured("-f concat -safe 0 -i " + shell_quoted(out / "album.txt"));
    const bool r128 = std::string(format.name) == "opus";
    std::vector<double> gains;
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("track " + std::to_string(n));
      const fs::path file = out / (title_of(n) + format.extension);
      const bool wav = std::string(format.name) == "wav";
      std::string tags = command_output(tag_reader(format.name, file));
      for (char& c : tags) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto [lufs, peak] = measured("-i " + shell_quoted(file));
      if (r128) {
        EXPECT_NEAR(tag_value(tags, "r128_track_gain") / 256, -23 - lufs, 0.25) << tags;
        EXPECT_NEAR(tag_value(tags, "r128_album_gain") / 256, -23 - album_lufs, 0.25) << tags;
        // OpusHead's output gain, bytes 16 and 17 of the first packet.
        const std::vector<unsigned char> bytes = read_file(file);
        const std::string head = "OpusHead";
        const auto at = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
        ASSERT_LT(at + 18, bytes.end());
        EXPECT_EQ(load_u16(&*(at + 16)), 0u);
        gains.push_back(tag_value(tags, "r128_track_gain") / 256);
      } else {
        EXPECT_NEAR(tag_value(tags, "replaygain_track_gain"), -18 - lufs, 0.25) << tags;
        EXPECT_NEAR(tag_value(tags, "replaygain_album_gain"), -18 - album_lufs, 0.25) << tags;
        // The peaks are the exact samples'; a lossy decoder's would differ.
        if (std::string(format.name) == "flac" || wav) {
          EXPECT_NEAR(tag_value(tags, "replaygain_track_peak"), peak, 0.01) << tags;
          EXPECT_NEAR(tag_value(tags, "replaygain_album_peak"), album_peak, 0.01) << tags;
        }
        EXPECT_TRUE(contains(tags, " db\n")) << tags;
        gains.push_back(tag_value(tags, "replaygain_track_gain"));
      }
    }
    // The fixture does its job: the tracks differ, so an album gain is no track's.
    EXPECT_GT(std::abs(gains[0] - gains[1]), 5.0);
    EXPECT_GT(std::abs(gains[1] - gains[2]), 5.0);
  }
}

// The loudness is measured beside the encoding and written into each file
// in place once every track is measured: no stand-in survives, the file
// decodes cleanly, a cover stays whole, and neither the workers nor the
// cover change a value.
TEST(LibraryOutput, LoudnessIsWrittenInPlaceBeforeAFileIsPutThere) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe", "mutagen-inspect");
  scratch_dir dir;
  link_music_archive(dir);
  const fs::path cover = dir / "cover.png";
  command_output("ffmpeg -v error -f lavfi -i testsrc=s=96x64 -frames:v 1 -y " + shell_quoted(cover));
  const std::vector<unsigned char> cover_bytes = read_file(cover);
  ASSERT_FALSE(cover_bytes.empty());
  for (const built_format& format : formats_taking_loudness()) {
    SCOPED_TRACE(format.name);
    std::string first_tags;  // of track 1, in the first run
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--jobs=1"},
                                                  std::vector<std::string>{"--jobs=2", "--cover=cover.png"}}) {
      SCOPED_TRACE(extra.back());
      const scratch_dir out;
      std::vector<std::string> args = {"T1-2", "1", "F3", std::string("--format=") + format.name, "--replaygain",
                                       "-o", out.path.string()};
      args.insert(args.end(), extra.begin(), extra.end());
      const process_result result = run_loopcut(dir.path, args);
      ASSERT_EQ(result.exit_status, 0) << result.out;
      for (int n = 1; n <= 2; ++n) {
        const fs::path file = out / (title_of(n) + format.extension);
        std::string tags = command_output(tag_reader(format.name, file) + " | grep -i -e replaygain -e r128");
        for (char& c : tags) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::count(tags.begin(), tags.end(), '\n'), std::string(format.name) == "opus" ? 2 : 4) << tags;
        for (const char* stand_in : {"=-99.99 db", "=0.000000", "=-32768"}) {
          EXPECT_FALSE(contains(tags, stand_in)) << tags;
        }
        if (n == 1) {
          if (first_tags.empty()) first_tags = tags;
          EXPECT_EQ(tags, first_tags);
        }
        EXPECT_EQ(command_output("ffmpeg -v error -i " + shell_quoted(file) + " -map 0:a -f null - 2>&1"), "");
        if (extra.size() > 1) {
          EXPECT_EQ(command_output("ffmpeg -v error -i " + shell_quoted(file) + " -map 0:v -c copy -f image2pipe -"),
                    std::string(cover_bytes.begin(), cover_bytes.end()));
        }
      }
    }
  }
}

// The processor time, in clock ticks, that the threads of process `pid`
// other than its first have taken so far, as /proc counts it; -1 once the
// process has ended.
// A /proc file's text, or "" where it is gone (a thread or the process ended
// between the listing and the reading).
std::string proc_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long long other_threads_ticks(int pid) {
  const std::string own_text = proc_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = own_text.rfind(')');
  if (name_end == std::string::npos || own_text.compare(name_end, 3, ") Z") == 0) return -1;
  long long ticks = 0;
  std::error_code ignored;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    if (task.path().filename() == std::to_string(pid)) continue;
    const std::string text = proc_text(task.path() / "stat");
    if (text.rfind(')') == std::string::npos) continue;
    // After the name in parentheses: state, then 10 fields, then utime and stime.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) fields >> field;
    long long user = 0;
    long long system = 0;
    fields >> user >> system;
    ticks += user + system;
  }
  return ticks;
}

// Where the run's own thread writes the files (WAV's copies), the tracks are
// measured on threads beside it, as many as --jobs gives: the measuring,
// most of such a run's work, waits neither for the copies nor for itself.
TEST(LibraryOutput, AWavRunMeasuresItsTracksOnThreadsBesideItsCopies) {
  if (under_emulator()) GTEST_SKIP() << "the emulator's threads are its own";
  scratch_dir dir;
  link_full_archive(dir);
  for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
    SCOPED_TRACE(jobs);
    const scratch_dir out;
    const running_process run = start_loopcut(dir.path, {"T1-8", "--replaygain", jobs, "-o", out.path.string()});
    long long most = 0;
    for (long long ticks = 0; ticks >= 0; ticks = other_threads_ticks(run.pid)) {
      most = std::max(most, ticks);
      usleep(10000);
    }
    const process_result result = wait_for(run);
    ASSERT_EQ(result.exit_status, 0) << result.out;
    if (std::string(jobs) == "--jobs=1") {
      EXPECT_EQ(most, 0);
    } else {
      EXPECT_GT(most, 0);
    }
  }
}

// A picture of noise that ffmpeg draws and cannot compress: `side` pixels
// square, three bytes each and a little more.
fs::path noise_cover(const scratch_dir& dir, int side) {
  const fs::path path = dir / ("noise" + std::to_string(side) + ".png");
  command_output("ffmpeg -v error -f lavfi -i \"nullsrc=s=" + std::to_string(side) + "x" + std::to_string(side) +
                 ",geq=r='random(1)*255':g='random(2)*255':b='random(3)*255'\" -frames:v 1 -pix_fmt rgb24 -y " +
                 shell_quoted(path));
  return path;
}

// The lines of `text` that begin with `start`.
std::vector<std::string> lines_beginning(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, start.size(), start) == 0) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A cover of many Ogg pages, and more bytes than the output gathers at
// once, with the loop's tags before it and the loudness after it, which is
// written in place: every reader finds each tag and the picture whole; an
// Ogg stream's pages are all there, in order, each with its checksum
// (ogginfo, opusinfo); FLAC's blocks come in their order and its seek points
// land on frames; MP3's tag and WAV's id3 chunk hold the picture's bytes.
TEST(LibraryOutput, ACoverOfManyPagesReadsBackWholeInEveryFormat) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe", "mutagen-inspect", "metaflac", "flac", "ogginfo", "vorbiscomment", "opusinfo",
                   "base64");
  scratch_dir dir;
  link_music_archive(dir);
  const fs::path cover = noise_cover(dir, 500);
  const std::vector<unsigned char> picture = read_file(cover);
  ASSERT_GT(picture.size(), 300000u);  // in base64, six pages of 65025 bytes and more
  for (const built_format& format : formats_taking_loudness()) {
    SCOPED_TRACE(format.name);
    const scratch_dir out;
    const process_result result =
        run_loopcut(dir.path, {"T2", "1", std::string("--format=") + format.name, "--replaygain", "--loop-points",
                               "--album=Album", "--cover=" + cover.string(), "-o", out.path.string()});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    const fs::path file = out / (title_of(2) + format.extension);
    EXPECT_EQ(command_output("ffmpeg -v error -i " + shell_quoted(file) + " -map 0:v -c copy -f image2pipe -"),
              std::string(picture.begin(), picture.end()));
    EXPECT_EQ(command_output("ffmpeg -v error -i " + shell_quoted(file) + " -map 0:a -f null - 2>&1"), "");
    // The tags around the cover, the loudness measured (no stand-in left).
    const std::string inspected = command_output("mutagen-inspect " + shell_quoted(file));
    const std::string name = format.name;
    const bool id3 = name == "mp3" || name == "wav";
    std::vector<std::string> lines = {id3 ? "TALB=Album" : "ALBUM=Album"};
    if (name != "wav") lines.push_back(id3 ? "TXXX=LOOPSTART=0" : "LOOPSTART=0");  // WAV's loop: its smpl chunk
    for (const std::string& line : lines) {
      EXPECT_EQ(lines_beginning(inspected, line).size(), 1u) << line << "\n" << inspected;
    }
    const std::string gain = name == "opus" ? "R128_TRACK_GAIN=" : id3 ? "TXXX=REPLAYGAIN_TRACK_GAIN=" : "REPLAYGAIN_TRACK_GAIN=";
    const std::vector<std::string> gains = lines_beginning(inspected, gain);
    ASSERT_EQ(gains.size(), 1u) << inspected;
    EXPECT_NE(gains[0], gain + (name == "opus" ? "-32768" : "-99.99 dB"));
    if (name == "flac") {
      EXPECT_EQ(std::system(("flac -t -s " + shell_quoted(file)).c_str()), 0);
      const std::string types = command_output("metaflac --list " + shell_quoted(file) + " | grep -A1 '^METADATA block' | grep '^  type'");
      EXPECT_EQ(types, "  type: 0 (STREAMINFO)\n  type: 4 (VORBIS_COMMENT)\n  type: 1 (PADDING)\n"
                       "  type: 6 (PICTURE)\n  type: 3 (SEEKTABLE)\n");
      command_output("metaflac --export-picture-to=" + shell_quoted(out / "back.png") + " " + shell_quoted(file));
      EXPECT_EQ(read_file(out / "back.png"), picture);
      // The audio begins after the last metadata block; each seek point's
      // offset from there is where a frame begins (its sync code, 0xFFF8).
      const std::vector<unsigned char> bytes = read_file(file);
      size_t at = 4;
      size_t seek_table = 0;
      for (bool last = false; !last && at + 4 <= bytes.size();) {
        last = (bytes[at] & 0x80) != 0;
        if ((bytes[at] & 0x7F) == 3) seek_table = at;
        at += 4 + (size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
      }
      ASSERT_NE(seek_table, 0u);
      const size_t points = (size_t{bytes[seek_table + 1]} << 16 | size_t{bytes[seek_table + 2]} << 8 |
                             bytes[seek_table + 3]) / 18;
      ASSERT_GE(points, 8u);  // a point every 10 s of 84.5 s
      for (size_t p = 0; p < points; ++p) {
        const unsigned char* point = &bytes[seek_table + 4 + 18 * p];
        uint64_t offset = 0;
        for (int i = 8; i < 16; ++i) offset = offset << 8 | point[i];
        ASSERT_LT(at + offset + 1, bytes.size());
        EXPECT_EQ(bytes[at + offset], 0xFF) << "seek point " << p;
        EXPECT_EQ(bytes[at + offset + 1], 0xF8) << "seek point " << p;
      }
    } else if (name == "ogg") {
      const std::string info = command_output("ogginfo " + shell_quoted(file) + " 2>&1");
      EXPECT_EQ(lines_beginning(info, "WARNING").size() + lines_beginning(info, "ERROR").size(), 0u) << info;
      const std::string comments = command_output("vorbiscomment -l " + shell_quoted(file));
      const std::vector<std::string> names = {"LOOPSTART=0", "LOOPLENGTH=3724704", "TITLE=", "TRACKNUMBER=2",
                                              "TRACKTOTAL=31", "ENCODER=", "ALBUM=Album", "METADATA_BLOCK_PICTURE=",
                                              "REPLAYGAIN_TRACK_GAIN=", "REPLAYGAIN_TRACK_PEAK=",
                                              "REPLAYGAIN_ALBUM_GAIN=", "REPLAYGAIN_ALBUM_PEAK="};
      size_t line = 0;
      for (size_t at = 0; at < comments.size(); at = comments.find('\n', at) + 1, ++line) {
        ASSERT_LT(line, names.size()) << comments.substr(at, 200);
        EXPECT_EQ(comments.compare(at, names[line].size(), names[line]), 0) << names[line];
      }
      EXPECT_EQ(line, names.size());
      // The picture block: type, MIME type, no description, size, depth,
      // colours, the picture.
      const std::string block = command_output("vorbiscomment -l " + shell_quoted(file) +
                                               " | sed -n 's/^METADATA_BLOCK_PICTURE=//p' | base64 -d");
      ASSERT_EQ(block.size(), 4 + 4 + 9 + 4 + 5 * 4 + picture.size());
      EXPECT_EQ(block.compare(8, 9, "image/png"), 0);
      EXPECT_EQ(block.substr(block.size() - picture.size()), std::string(picture.begin(), picture.end()));
    } else if (name == "opus") {
      const std::string info = command_output("opusinfo " + shell_quoted(file) + " 2>&1");
      EXPECT_EQ(lines_beginning(info, "WARNING").size() + lines_beginning(info, "ERROR").size(), 0u) << info;
      EXPECT_NE(info.find("\tALBUM=Album\n\tMETADATA_BLOCK_PICTURE=3|image/png||500x500x24|<" +
                          std::to_string(picture.size()) + " bytes of image data>\n\tR128_TRACK_GAIN="),
                std::string::npos)
          << info;
    } else {
      EXPECT_EQ(lines_beginning(inspected, "APIC=cover front,  (image/png, " + std::to_string(picture.size()) + " bytes)")
                    .size(),
                1u)
          << inspected;
    }
  }
}

// An encoder never holds a copy of the cover: with it, a run of four
// encoders at once takes about the cover's own bytes more memory than
// without it, not four or more copies' worth.
TEST(LibraryOutput, ACoverIsHeldOnceHoweverManyEncoders) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("ffmpeg");
  scratch_dir dir;
  link_full_archive(dir);
  const fs::path cover = noise_cover(dir, 1800);
  const auto cover_bytes = static_cast<long long>(fs::file_size(cover));
  ASSERT_GT(cover_bytes, 4000000);
  for (const built_format& format : formats_taking_loudness()) {
    SCOPED_TRACE(format.name);
    long long peaks[2] = {};
    for (const bool with_cover : {false, true}) {
      const scratch_dir out;
      std::vector<std::string> args = {"T28-31", "1", std::string("--format=") + format.name, "--replaygain",
                                       "--jobs=4", "-o", out.path.string()};
      if (with_cover) args.push_back("--cover=" + cover.string());
      const process_result result = run_loopcut(dir.path, args);
      ASSERT_EQ(result.exit_status, 0) << result.out;
      ASSERT_GT(result.peak_memory, 0);
      peaks[with_cover] = result.peak_memory;
    }
    EXPECT_LT(peaks[1] - peaks[0], 3 * cover_bytes) << peaks[0] << " bytes at the peak without the cover, "
                                                     << peaks[1] << " with it";
  }
}

// An archive of zeros of the right size is no game's music: the run says so
// in one line, and goes on. A silent track gets no loudness tags, not a gain
// of +99.99 dB, beside a track that has sound and gets them.
TEST(LibraryOutput, SilenceIsToldAndGetsNoLoudnessTags) {
  SKIP_ENCODING_UNDER_EMULATOR();
  REQUIRE_PROGRAMS("ffprobe");
  scratch_dir zeros;
  write_file(zeros / "music.dat", {});
  fs::resize_file(zeros / "music.dat", 567232908);
  scratch_dir mixed;  // silent but for track 2
  const reference_track& two = REFERENCE_TRACKS[1];
  std::vector<unsigned char> archive(static_cast<size_t>(two.loop_end));
  std::vector<track_entry> table;
  for (const reference_track& t : REFERENCE_TRACKS) table.push_back({t.start, t.loop_start, t.loop_end});
  fill_synthetic(archive.data() + two.start, two.start, two.loop_end - two.start, synthetic_content::tones_and_noise,
                 table.data(), static_cast<int>(table.size()));
  write_file(mixed / "music.dat", archive);
  const std::string warning = "warning: music.dat holds only silence where the tracks lie: probably not the game's music\n";

  const process_result wav = run_loopcut(zeros.path, {"T30-31", "1", "-o", "out"});
  EXPECT_EQ(wav.out, summary_line(30, 31, 1, 0, 0) + warning + "Create out/" + track_name(30) + " ...\nCreate out/" +
                         track_name(31) + " ...\n");
  EXPECT_EQ(wav.exit_status, 0);
  for (const char* format : {"flac", "opus"}) {
    if (!is_built(format)) continue;
    SCOPED_TRACE(format);
    const std::string extension = std::string(".") + format;
    for (const bool all_silent : {true, false}) {
      const scratch_dir& dir = all_silent ? zeros : mixed;
      const scratch_dir out;
      const process_result result =
          run_loopcut(dir.path, {"T1-2", "1", std::string("--format=") + format, "--replaygain", "-o", out.path.string()});
      EXPECT_EQ(result.exit_status, 0);
      // Told once the tracks are measured, which is beside their encoding.
      std::string out_without_warning = result.out;
      const size_t warned = out_without_warning.find(warning);
      EXPECT_EQ(warned != std::string::npos, all_silent) << result.out;
      if (warned != std::string::npos) out_without_warning.erase(warned, warning.size());
      EXPECT_EQ(out_without_warning, summary_line(1, 2, 1, 0, 0) + "Create " + (out / (title_of(1) + extension)).string() +
                                         " ...\nCreate " + (out / (title_of(2) + extension)).string() + " ...\n");
      for (int n = 1; n <= 2; ++n) {
        std::string tags = command_output("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                          shell_quoted(out / (title_of(n) + extension)));
        for (char& c : tags) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool sound = !all_silent && n == 2;
        SCOPED_TRACE("track " + std::to_string(n) + "\n" + tags);
        EXPECT_TRUE(contains(tags, "tag:title=")) << "the fixture reads the tags";
        EXPECT_EQ(contains(tags, "gain="), sound);
        EXPECT_EQ(contains(tags, "peak="), sound && std::string(format) == "flac");
        EXPECT_FALSE(contains(tags, "99.99"));
        EXPECT_FALSE(contains(tags, "25597"));  // 99.99 dB in 1/256 dB
      }
    }
  }
}

TEST(LibraryOutput, APlaylistOfTheFilesInTrackOrderNamedAfterTheAlbum) {
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result =
      run_loopcut(dir.path, {"T2-3", "1", "F5", "--playlist", "--numbered", "--album=Best: Of/1?", "-o", "lib"});
  EXPECT_EQ(result.out, summary_line(2, 3, 1, -5, 0) + "Create lib/02 " + track_name(2) + " ...\nCreate lib/03 " +
                            track_name(3) + " ...\nCreate lib/Best_ Of_1_.m3u8 ...\n");
  ASSERT_EQ(result.exit_status, 0);
  // Track 2: 14898816 bytes of loop and a 5 s tail, 89.5 s; track 3: 16763688 and 5 s, 100.0 s.
  const std::string expected = "#EXTM3U\n#EXTINF:89," + title_of(2) + "\n02 " + track_name(2) + "\n#EXTINF:100," +
                               title_of(3) + "\n03 " + track_name(3) + "\n";
  EXPECT_EQ(read_text(dir / "lib/Best_ Of_1_.m3u8"), expected);

  // Without an album: playlist.m3u8. A run that fails writes none.
  process_limits size_limit;
  size_limit.file_size = 20000000;  // track 1 needs 23.5 MB
  const process_result failed = run_loopcut(dir.path, {"T1-2", "1", "--playlist"}, size_limit);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_FALSE(fs::exists(dir / "playlist.m3u8"));
  ASSERT_EQ(run_loopcut(dir.path, {"T2", "1", "--playlist"}).exit_status, 0);
  EXPECT_EQ(read_text(dir / "playlist.m3u8"), "#EXTM3U\n#EXTINF:84," + title_of(2) + "\n" + track_name(2) + "\n");
}

// Nothing is written when a tag cannot be held, the cover cannot be had,
// or an option does not apply to the format.
TEST(LibraryOutput, BadTagsAndCoversAreRefusedBeforeAnythingIsWritten) {
  scratch_dir dir;
  link_full_archive(dir);
  write_file(dir / "text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  std::vector<unsigned char> truncated = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
  write_file(dir / "short.png", truncated);
  // Whole headers, but no picture behind them.
  const std::vector<unsigned char> png = test_png(32, 24, 8, 2, 0);
  write_file(dir / "header.png", {png.begin(), png.begin() + 33});
  const std::vector<unsigned char> jpeg = test_jpeg(32, 24, 3);
  write_file(dir / "cut.jpg", {jpeg.begin(), jpeg.end() - 2});
  // Told too large by its size, which the message gives as it is.
  write_file(dir / "huge.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  fs::resize_file(dir / "huge.png", 200000000);
  const std::string hint = "Try 'loopcut --help' for the options.\n";
  struct refusal {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const std::string summary = summary_line(2, 2, 2, 0, 0);
  const refusal cases[] = {
      {{"--tag=NOEQUALS"}, "option --tag needs KEY=VALUE, KEY printable ASCII without '=': NOEQUALS\n" + hint, 2},
      {{"--tag==x"}, "option --tag needs KEY=VALUE, KEY printable ASCII without '=': =x\n" + hint, 2},
      {{"--tag=A\tB=x"}, "option --tag needs KEY=VALUE, KEY printable ASCII without '=': A\tB=x\n" + hint, 2},
      {{"--tag=KEY=\xC3("}, "tag KEY is not UTF-8 text\n" + hint, 2},
      {{"--album=\xFF"}, "option --album is not UTF-8 text\n" + hint, 2},
      // The tool's own tags, whatever the case, and those of the named options beside them.
      {{"--tag=TITLE=x"}, "tag TITLE is written by loopcut itself (the track's title)\n", 2},
      {{"--tag=tracknumber=99"}, "tag TRACKNUMBER is written by loopcut itself (the track's number)\n", 2},
      {{"--tag=TrackTotal=9"}, "tag TRACKTOTAL is written by loopcut itself (the number of tracks)\n", 2},
      {{"--tag=ENCODER=me"}, "tag ENCODER is written by loopcut itself (the encoder's name)\n", 2},
      {{"--tag=LOOPSTART=0"}, "tag LOOPSTART is written by loopcut itself (--loop-points)\n", 2},
      {{"--tag=looplength=1"}, "tag LOOPLENGTH is written by loopcut itself (--loop-points)\n", 2},
      {{"--tag=REPLAYGAIN_TRACK_GAIN=+3"}, "tag REPLAYGAIN_TRACK_GAIN is written by loopcut itself (--replaygain)\n", 2},
      {{"--tag=REPLAYGAIN_ALBUM_PEAK=1"}, "tag REPLAYGAIN_ALBUM_PEAK is written by loopcut itself (--replaygain)\n", 2},
      {{"--tag=R128_TRACK_GAIN=0"}, "tag R128_TRACK_GAIN is written by loopcut itself (--replaygain)\n", 2},
      {{"--tag=METADATA_BLOCK_PICTURE=AAAA"}, "tag METADATA_BLOCK_PICTURE is written by loopcut itself (--cover)\n", 2},
      {{"--comment=c1", "--tag=COMMENT=c2"}, "tag COMMENT is set by --comment\n", 2},
      {{"--tag=comment=c2", "--comment=c1"}, "tag COMMENT is set by --comment\n", 2},
      {{"--artist=a", "--tag=ARTIST=b", "--artist=c"}, "tag ARTIST is set by --artist\n", 2},
      {{"--cover=none.png"}, summary + "cannot read none.png: No such file or directory\n", 1},
      {{"--cover=text.png"}, summary + "cannot use text.png as the cover: it is not a PNG or JPEG picture\n", 1},
      {{"--cover=short.png"}, summary + "cannot use short.png as the cover: its PNG header is missing\n", 1},
      {{"--cover=header.png"}, summary + "cannot use header.png as the cover: it has no PNG image data (IDAT chunk)\n", 1},
      {{"--cover=cut.jpg", "--list"}, "cannot use cut.jpg as the cover: it has no JPEG end (EOI marker)\n", 1},
#if LOOPCUT_HAS_FLAC
      {{"--format=flac", "--cover=huge.png"},
       summary + "cannot use huge.png as the cover: it is too large: 200000000 bytes, at most 16776191\n", 1},
      // Values that libFLAC would refuse once the file is begun.
      {{"--format=flac", "--artist=\xEF\xBF\xBE"}, "a flac file cannot hold the tag ARTIST: its encoder refuses U+FFFE\n", 2},
      {{"--format=flac", "--tag=MOOD=calm \xEF\xBF\xBF"}, "a flac file cannot hold the tag MOOD: its encoder refuses U+FFFF\n",
       2},
#endif
  };
  for (const refusal& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("T2");
    const process_result result = run_loopcut(dir.path, args);
    EXPECT_EQ(result.out, c.out) << quoted(args);
    EXPECT_EQ(result.exit_status, c.status) << quoted(args);
  }
  EXPECT_EQ(list_dir(dir.path),
            (std::vector<std::string>{"cut.jpg", "header.png", "huge.png", "music.dat", "short.png", "text.png"}));
}

}  // namespace
