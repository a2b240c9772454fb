// Files ready for a music library, through the real binary: album tags, a
// cover, numbered names, ReplayGain, a playlist, each read back by programs
// the project did not write (ffprobe, metaflac, ffmpeg's ebur128 filter).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "reference_tracks.h"
#include "refusal_cases.h"
#include "required_programs.h"
#include "shared/little_endian.h"
#include "synthetic_audio.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string title(int n) {
  const std::string name = track_name(n);
  return name.substr(0, name.size() - 4);
}

std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

struct output_format_name {
  const char* name;
  const char* extension;
};

// The formats of this build that tag the loudness.
std::vector<output_format_name> formats_taking_loudness() {
  std::vector<output_format_name> formats;
#if LOOPCUT_HAS_FLAC
  formats.push_back({"flac", ".flac"});
#endif
#if LOOPCUT_HAS_VORBIS
  formats.push_back({"ogg", ".ogg"});
#endif
#if LOOPCUT_HAS_OPUS
  formats.push_back({"opus", ".opus"});
#endif
#if LOOPCUT_HAS_MP3
  formats.push_back({"mp3", ".mp3"});
#endif
  return formats;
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

TEST(LibraryOutput, WavFilesTakeTheTagsInAnInfoListAfterTheData) {
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, {"T2", "1", "--loop-points"}).exit_status, 0);
  scratch_dir tagged;
  link_full_archive(tagged);
  const process_result result = run_loopcut(
      tagged.path, {"T2", "1", "--loop-points", "--album=ゲーム音楽", "--artist=Someone", "--date=1998", "--genre=Game",
                    "--comment=odd"});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const std::vector<unsigned char> before = read_file(plain / track_name(2));
  const std::vector<unsigned char> after = read_file(tagged / track_name(2));
  // Everything of the untagged file, the smpl chunk included, comes first, unchanged.
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8));
  const riff_chunks riff = read_riff(after);
  EXPECT_TRUE(riff.sizes_agree);
  ASSERT_EQ(riff.chunks.size(), 4u);
  EXPECT_EQ(riff.chunks[2].first, "smpl");
  EXPECT_EQ(riff.chunks[3].first, "LIST");
  EXPECT_EQ(std::string(riff.chunks[3].second.begin(), riff.chunks[3].second.begin() + 4), "INFO");

  REQUIRE_PROGRAMS("ffprobe");
  const std::string tags = command_output("ffprobe -v error -show_entries format_tags -of default=nw=1 " +
                                          quote(tagged / track_name(2)));
  for (const std::string& line : {"TAG:title=" + title(2), std::string("TAG:album=ゲーム音楽"),
                                  std::string("TAG:artist=Someone"), std::string("TAG:date=1998"),
                                  std::string("TAG:genre=Game"), std::string("TAG:comment=odd"),
                                  std::string("TAG:track=2")}) {
    EXPECT_TRUE(contains(tags, line + "\n")) << line << "\n" << tags;
  }
}

#if LOOPCUT_HAS_FLAC
// A picture that ffmpeg draws: 32 x 24, in the format its name's extension says.
fs::path drawn_cover(const scratch_dir& dir, const std::string& name) {
  command_output("ffmpeg -v error -f lavfi -i color=c=0x336699:s=32x24 -frames:v 1 -y " + quote(dir / name));
  return dir / name;
}

TEST(LibraryOutput, FlacFilesTakeTheTagsTheCoverAndNumberedNames) {
  REQUIRE_PROGRAMS("metaflac", "ffmpeg");
  scratch_dir dir;
  link_full_archive(dir);
  const fs::path cover = drawn_cover(dir, "cover.png");
  const process_result result =
      run_loopcut(dir.path, {"T1-2", "1", "--format=flac", "--numbered", "--album=Album", "--album-artist=Band",
                             "--tag=mood=calm", "--tag=MOOD=late", "--cover=cover.png", "-o", "out"});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const fs::path file = dir / ("out/01 " + title(1) + ".flac");
  EXPECT_EQ(list_dir(dir / "out"), (std::vector<std::string>{"01 " + title(1) + ".flac", "02 " + title(2) + ".flac"}));
  EXPECT_EQ(command_output("metaflac --export-tags-to=- " + quote(file)),
            "TITLE=" + title(1) + "\nTRACKNUMBER=1\nTRACKTOTAL=31\nENCODER=loopcut " LOOPCUT_VERSION
            "\nALBUM=Album\nALBUMARTIST=Band\nMOOD=calm\nMOOD=late\n");
  const std::string picture = command_output("metaflac --list --block-type=PICTURE " + quote(file));
  for (const char* line : {"type: 3 (Cover (front))", "MIME type: image/png", "width: 32", "height: 24", "depth: 24"}) {
    EXPECT_TRUE(contains(picture, line)) << line << "\n" << picture;
  }
  command_output("metaflac --export-picture-to=" + quote(dir / "back.png") + " " + quote(file));
  EXPECT_EQ(read_file(dir / "back.png"), read_file(cover));

  drawn_cover(dir, "cover.jpg");
  ASSERT_EQ(run_loopcut(dir.path, {"T2", "1", "--format=flac", "--cover=cover.jpg"}).exit_status, 0);
  const std::string jpeg =
      command_output("metaflac --list --block-type=PICTURE " + quote(dir / (title(2) + ".flac")));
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
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe");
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
  for (const output_format_name& format : formats_taking_loudness()) {
    SCOPED_TRACE(format.name);
    const scratch_dir out;
    const process_result result = run_loopcut(
        dir.path, {"T1-3", "1", "F5", std::string("--format=") + format.name, "--replaygain", "-o", out.path.string()});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    std::string list;
    for (int n = 1; n <= 3; ++n) list += "file '" + (out / (title(n) + format.extension)).string() + "'\n";
    write_file(out / "album.txt", std::vector<unsigned char>(list.begin(), list.end()));
    const auto [album_lufs, album_peak] = measured("-f concat -safe 0 -i " + quote(out / "album.txt"));
    const bool r128 = std::string(format.name) == "opus";
    std::vector<double> gains;
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("track " + std::to_string(n));
      const fs::path file = out / (title(n) + format.extension);
      std::string tags = command_output("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                        quote(file));
      for (char& c : tags) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto [lufs, peak] = measured("-i " + quote(file));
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
        if (std::string(format.name) == "flac") {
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
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe");
  scratch_dir dir;
  link_music_archive(dir);
  const fs::path cover = dir / "cover.png";
  command_output("ffmpeg -v error -f lavfi -i testsrc=s=96x64 -frames:v 1 -y " + quote(cover));
  const std::vector<unsigned char> cover_bytes = read_file(cover);
  ASSERT_FALSE(cover_bytes.empty());
  for (const output_format_name& format : formats_taking_loudness()) {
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
        const fs::path file = out / (title(n) + format.extension);
        std::string tags = command_output("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " +
                                          quote(file) + " | grep -i -e replaygain -e r128");
        for (char& c : tags) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(std::count(tags.begin(), tags.end(), '\n'), std::string(format.name) == "opus" ? 2 : 4) << tags;
        for (const char* stand_in : {"=-99.99 db", "=0.000000", "=-32768"}) {
          EXPECT_FALSE(contains(tags, stand_in)) << tags;
        }
        if (n == 1) {
          if (first_tags.empty()) first_tags = tags;
          EXPECT_EQ(tags, first_tags);
        }
        EXPECT_EQ(command_output("ffmpeg -v error -i " + quote(file) + " -map 0:a -f null - 2>&1"), "");
        if (extra.size() > 1) {
          EXPECT_EQ(command_output("ffmpeg -v error -i " + quote(file) + " -map 0:v -c copy -f image2pipe -"),
                    std::string(cover_bytes.begin(), cover_bytes.end()));
        }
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
  const std::string expected = "#EXTM3U\n#EXTINF:89," + title(2) + "\n02 " + track_name(2) + "\n#EXTINF:100," +
                               title(3) + "\n03 " + track_name(3) + "\n";
  EXPECT_EQ(read_text(dir / "lib/Best_ Of_1_.m3u8"), expected);

  // Without an album: playlist.m3u8. A run that fails writes none.
  process_limits size_limit;
  size_limit.file_size = 20000000;  // track 1 needs 23.5 MB
  const process_result failed = run_loopcut(dir.path, {"T1-2", "1", "--playlist"}, size_limit);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_FALSE(fs::exists(dir / "playlist.m3u8"));
  ASSERT_EQ(run_loopcut(dir.path, {"T2", "1", "--playlist"}).exit_status, 0);
  EXPECT_EQ(read_text(dir / "playlist.m3u8"), "#EXTM3U\n#EXTINF:84," + title(2) + "\n" + track_name(2) + "\n");
}

// Nothing is written when a tag cannot be held, the cover cannot be had,
// or an option does not apply to the format.
TEST(LibraryOutput, BadTagsAndCoversAreRefusedBeforeAnythingIsWritten) {
  scratch_dir dir;
  link_full_archive(dir);
  write_file(dir / "text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  std::vector<unsigned char> truncated = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
  write_file(dir / "short.png", truncated);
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
      {{"--album-artist=Band"}, "a wav file cannot hold the tag ALBUMARTIST\n", 2},
      {{"--tag=MOOD=calm"}, "a wav file cannot hold the tag MOOD\n", 2},
#if LOOPCUT_HAS_FLAC
      {{"--cover=text.png"}, "option --cover applies to " + format_list({"flac", "ogg", "opus", "mp3"}, "and") + ", not wav\n",
       2},
      {{"--replaygain"}, "option --replaygain applies to " + format_list({"flac", "ogg", "opus", "mp3"}, "and") + ", not wav\n",
       2},
      {{"--format=flac", "--cover=none.png"}, summary + "cannot read none.png: No such file or directory\n", 1},
      {{"--format=flac", "--cover=text.png"},
       summary + "cannot use text.png as the cover: it is not a PNG or JPEG picture\n", 1},
      {{"--format=flac", "--cover=short.png"}, summary + "cannot use short.png as the cover: its PNG header is missing\n",
       1},
#endif
  };
  for (const refusal& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("T2");
    const process_result result = run_loopcut(dir.path, args);
    EXPECT_EQ(result.out, c.out) << quoted(args);
    EXPECT_EQ(result.exit_status, c.status) << quoted(args);
  }
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", "short.png", "text.png"}));
}

}  // namespace
