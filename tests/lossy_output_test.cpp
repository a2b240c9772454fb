// Ogg Vorbis, Opus and MP3 output through the real binary, each file decoded
// by two decoders the project did not write and compared with the WAV file
// that a plain run writes with the same options: its length, its alignment,
// how close it comes; its size against the format's reference encoder on
// that WAV file; its size against the bound that --list prints, on the
// costliest input; and a run that a file-size limit stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "decoded_audio.h"
#include "refusal_cases.h"
#include "required_programs.h"

namespace {

namespace fs = std::filesystem;

struct lossy_format {
  const char* name;  // after --format=, and the files' extension
  bool built;
  const char* decoder;            // the second decoder of {file}, to raw 16-bit 44.1 kHz stereo
  const char* reference_encoder;  // {settings}, {in} the WAV file, {out}
  int64_t length_slack;           // frames a decoded file may differ by
};

const lossy_format OGG = {"ogg", LOOPCUT_HAS_VORBIS, "oggdec -Q -R -o - {file}", "oggenc -Q {settings} -o {out} {in}",
                          0};
// An Opus stream is 48 kHz: decoded and resampled to 44.1 kHz, within a frame.
const lossy_format OPUS = {"opus", LOOPCUT_HAS_OPUS, "opusdec --quiet {file} -",
                           "opusenc --quiet {settings} {in} {out}", 1};
const lossy_format MP3 = {"mp3", LOOPCUT_HAS_MP3, "lame --decode --quiet -t {file} -",
                          "lame --quiet {settings} {in} {out}", 0};

// The cases of the formats this build has: the others are refused (see the
// last test).
template <typename T>
std::vector<T> built(std::vector<T> cases) {
  std::erase_if(cases, [](const T& c) { return !format_of(c).built; });
  return cases;
}

std::string program_of(const char* command) {
  const std::string text = command;
  return text.substr(0, text.find(' '));
}


std::string file_name(int n, const lossy_format& format) { return title_of(n) + "." + format.name; }

// `command` with each {name} replaced by its value.
std::string filled(std::string command, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const size_t at = command.find(name);
    if (at != std::string::npos) command.replace(at, name.size(), value);
  }
  return command;
}

std::string quoted_path(const fs::path& path) { return "'" + path.string() + "'"; }

samples decoded_by_ffmpeg(const fs::path& file) {
  const std::string raw =
      command_output("ffmpeg -v error -i '" + file.string() + "' -ar 44100 -ac 2 -f s16le -acodec pcm_s16le -");
  return samples_of({raw.begin(), raw.end()});
}

samples decoded_by(const lossy_format& format, const fs::path& file) {
  const std::string raw = command_output(filled(format.decoder, {{"{file}", quoted_path(file)}}));
  return samples_of({raw.begin(), raw.end()});
}

samples wav_samples(const fs::path& wav) { return samples_of(read_file(wav), 44); }

// The checks on one decoded file of music: its length, and how close it
// comes to the original.
void expect_close(const samples& original, const samples& decoded, const lossy_format& format,
                  const std::string& decoder) {
  SCOPED_TRACE(decoder);
  const auto frames = [](const samples& s) { return static_cast<int64_t>(s.size() / 2); };
  EXPECT_LE(std::abs(frames(decoded) - frames(original)), format.length_slack)
      << frames(decoded) << " frames decoded, " << frames(original) << " encoded";
  EXPECT_GE(snr_db(original, decoded), 20.0);
}

// That a decoded file of white noise keeps the original's alignment: no
// other shift correlates as well, near its start, middle and end. (Music's
// tones correlate almost as well a period away.)
void expect_aligned(const samples& original, const samples& decoded, const std::string& decoder) {
  SCOPED_TRACE(decoder);
  const auto frames = static_cast<int64_t>(original.size() / 2);
  for (const int64_t at : {int64_t{0}, frames / 2, frames - 8192}) {
    EXPECT_EQ(best_lag(original, decoded, at, 8192, 2000), 0) << "at frame " << at;
  }
}

// The decoders every test of a format reads its files with.
#define REQUIRE_READERS(format, ...) \
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe", program_of((format).decoder).c_str() __VA_OPT__(, ) __VA_ARGS__)

struct quality_case {
  const lossy_format* format;
  std::vector<std::string> settings;  // loopcut's, none for the defaults
  const char* reference_settings;     // the reference encoder's for the same
};

const lossy_format& format_of(const quality_case& c) { return *c.format; }

void PrintTo(const quality_case& c, std::ostream* out) { *out << c.format->name << " " << c.reference_settings; }

class LossyQuality : public testing::TestWithParam<quality_case> {};

// On the music-like archive: track 1, whose intro, loop pass and faded tail
// are all music, at each format's defaults and at another setting.
TEST_P(LossyQuality, DecodesToTheWavFilesLengthAlignedAndCloseAndSizedAsTheReferenceEncoder) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const quality_case& c = GetParam();
  const lossy_format& format = *c.format;
  REQUIRE_READERS(format, program_of(format.reference_encoder).c_str());
  const std::vector<std::string> options = {"T1", "1", "F3", "P3"};
  scratch_dir plain;
  link_music_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, options).exit_status, 0);
  scratch_dir dir;
  link_music_archive(dir);
  std::vector<std::string> args = options;
  args.push_back(std::string("--format=") + format.name);
  args.insert(args.end(), c.settings.begin(), c.settings.end());
  const process_result result = run_loopcut(dir.path, args);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"music.dat", file_name(1, format)}));

  const fs::path file = dir / file_name(1, format);
  const samples original = wav_samples(plain / track_name(1));
  expect_close(original, decoded_by_ffmpeg(file), format, "ffmpeg");
  expect_close(original, decoded_by(format, file), format, program_of(format.decoder));

  const fs::path reference = plain / (std::string("reference.") + format.name);
  const std::string encode = filled(format.reference_encoder, {{"{settings}", c.reference_settings},
                                                               {"{in}", quoted_path(plain / track_name(1))},
                                                               {"{out}", quoted_path(reference)}});
  ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
  const double ours = static_cast<double>(fs::file_size(file));
  const double theirs = static_cast<double>(fs::file_size(reference));
  EXPECT_NEAR(ours / theirs, 1.0, 0.05) << ours << " bytes, the reference encoder's " << theirs;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LossyQuality);
INSTANTIATE_TEST_SUITE_P(Formats, LossyQuality,
                         testing::ValuesIn(built<quality_case>({{&OGG, {}, "-q6"},
                                                                {&OGG, {"--quality=-1"}, "-q-1"},
                                                                {&OPUS, {}, "--bitrate 160"},
                                                                {&OPUS, {"--bitrate=48"}, "--bitrate 48"},
                                                                {&MP3, {}, "-V2"},
                                                                {&MP3, {"--quality=7"}, "-V7"},
                                                                {&MP3, {"--bitrate=128"}, "-b128"}})));

// The size column of a listing's line for the file `name`:
// "    7  0:29.091   2:42.909   5:35.818    57927914  NAME".
long long listed_size(const std::string& listing, const std::string& name) {
  const size_t end = listing.find("  " + name + "\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << name << " is not listed:\n" << listing;
    return 0;
  }
  const size_t start = listing.rfind(' ', end - 1) + 1;
  return std::stoll(listing.substr(start, end - start));
}

const lossy_format& format_of(const lossy_format* format) { return *format; }

void PrintTo(const lossy_format* const& format, std::ostream* out) { *out << format->name; }

class LossyAlignment : public testing::TestWithParam<const lossy_format*> {};

TEST_P(LossyAlignment, WhiteNoiseDecodesWithoutAShift) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const lossy_format& format = *GetParam();
  REQUIRE_READERS(format);
  const std::vector<std::string> options = {"T31", "1", "F2", "P1"};
  scratch_dir plain;
  link_full_archive(plain);
  ASSERT_EQ(run_loopcut(plain.path, options).exit_status, 0);
  scratch_dir dir;
  link_full_archive(dir);
  std::vector<std::string> args = options;
  args.push_back(std::string("--format=") + format.name);
  ASSERT_EQ(run_loopcut(dir.path, args).exit_status, 0);
  const samples original = wav_samples(plain / track_name(31));
  const fs::path file = dir / file_name(31, format);
  expect_aligned(original, decoded_by_ffmpeg(file), "ffmpeg");
  expect_aligned(original, decoded_by(format, file), program_of(format.decoder));
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LossyAlignment);
INSTANTIATE_TEST_SUITE_P(Formats, LossyAlignment, testing::ValuesIn(built<const lossy_format*>({&OGG, &OPUS, &MP3})),
                         [](const testing::TestParamInfo<const lossy_format*>& param) {
                           return std::string(param.param->name);
                         });

struct bound_case {
  const lossy_format* format;
  const char* setting;  // the costliest
};

const lossy_format& format_of(const bound_case& c) { return *c.format; }

void PrintTo(const bound_case& c, std::ostream* out) { *out << c.format->name << " " << c.setting; }

class LossyBound : public testing::TestWithParam<bound_case> {};

// The full archive is white noise at full scale, which no encoder can make
// small. Track 7 is the longest; the listing's bound holds for each file,
// and is no more than twice the WAV data, so that the room check asks for no
// absurd amount.
TEST_P(LossyBound, HoldsForWhiteNoiseAtTheCostliestSetting) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const bound_case& c = GetParam();
  const std::vector<std::string> options = {"T6-7", "2", "F30", "--loop-points"};
  std::vector<std::string> args = options;
  args.push_back(std::string("--format=") + c.format->name);
  args.push_back(c.setting);
  scratch_dir dir;
  link_full_archive(dir);
  std::vector<std::string> list_args = args;
  list_args.push_back("--list");
  const process_result listing = run_loopcut(dir.path, list_args);
  ASSERT_EQ(listing.exit_status, 0) << listing.out;
  EXPECT_NE(listing.out.substr(0, listing.out.find('\n')).find(" at most "), std::string::npos) << listing.out;
  list_args = options;
  list_args.push_back("--list");
  const process_result wav_listing = run_loopcut(dir.path, list_args);
  const process_result result = run_loopcut(dir.path, args);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  for (const int n : {6, 7}) {
    const std::string name = file_name(n, *c.format);
    const long long bound = listed_size(listing.out, name);
    EXPECT_LE(static_cast<long long>(fs::file_size(dir / name)), bound) << name;
    EXPECT_LE(bound, 2 * listed_size(wav_listing.out, track_name(n))) << name;
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LossyBound);
INSTANTIATE_TEST_SUITE_P(Formats, LossyBound,
                         testing::ValuesIn(built<bound_case>({{&OGG, "--quality=10"},
                                                              {&OPUS, "--bitrate=510"},
                                                              {&MP3, "--quality=0"},
                                                              {&MP3, "--bitrate=320"}})));

struct limit_case {
  const lossy_format* format;
  long long limit;  // above track 1's file (the largest of 1 to 6), below track 7's
};

const lossy_format& format_of(const limit_case& c) { return *c.format; }

void PrintTo(const limit_case& c, std::ostream* out) { *out << c.format->name; }

class LossyFailure : public testing::TestWithParam<limit_case> {};

// White noise, one pass: track 7 (192 s) is the only one of tracks 1 to 10
// above the limit, track 1 (133 s) the largest below it. Later tracks may be
// encoded already when track 7 fails; none is put in place.
TEST_P(LossyFailure, AFileSizeLimitKeepsTheTracksBeforeItAndNothingAfter) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const limit_case& c = GetParam();
  const lossy_format& format = *c.format;
  REQUIRE_READERS(format);
  scratch_dir dir;
  link_full_archive(dir);
  write_file(dir / file_name(7, format), {'o', 'l', 'd'});
  process_limits size_limit;
  size_limit.file_size = c.limit;
  const process_result result =
      run_loopcut(dir.path, {"T1-10", "1", std::string("--format=") + format.name, "--jobs=4"}, size_limit);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "");
  const std::string failure = "cannot write " + file_name(7, format) + ": File too large\n";
  ASSERT_TRUE(result.out.ends_with(failure)) << result.out;
  // The Create lines come in track order, up to where the run stopped.
  std::string creates = summary_line(1, 10, 1, 0, 0);
  for (int n = 1; n <= 10 && creates.size() < result.out.size() - failure.size(); ++n) {
    creates += "Create " + file_name(n, format) + " ...\n";
  }
  EXPECT_EQ(creates + failure, result.out);
  std::vector<std::string> files = {"music.dat"};
  for (int n = 1; n <= 7; ++n) files.push_back(file_name(n, format));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(list_dir(dir.path), files);
  EXPECT_EQ(read_file(dir / file_name(7, format)), (std::vector<unsigned char>{'o', 'l', 'd'}));
  // The files put in place are whole: every frame of their track decodes.
  const int64_t frames[] = {5868088, 3724704, 4190922, 4603711, 4603685, 4424254};
  for (int n = 1; n <= 6; ++n) {
    const int64_t decoded = static_cast<int64_t>(decoded_by(format, dir / file_name(n, format)).size() / 2);
    EXPECT_LE(std::abs(decoded - frames[n - 1]), format.length_slack) << n;
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LossyFailure);
INSTANTIATE_TEST_SUITE_P(Formats, LossyFailure,
                         testing::ValuesIn(built<limit_case>({{&OGG, 7500000}, {&OPUS, 3300000}, {&MP3, 3700000}})));

// ASCII letters in lower case: ffprobe names a tag one way for Vorbis
// comments and another for ID3 frames.
std::string lower_case(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

class LossyLibrary : public testing::TestWithParam<const lossy_format*> {};

// A music library's tags, the loudness, and a cover, as ffprobe reads them
// (the cover as an attached picture); the file within its listed bound.
TEST_P(LossyLibrary, TagsLoudnessAndCoverAsAPlayerReadsThem) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const lossy_format& format = *GetParam();
  REQUIRE_PROGRAMS("ffmpeg", "ffprobe");
  scratch_dir dir;
  link_music_archive(dir);
  const fs::path cover = dir / "cover.png";
  command_output("ffmpeg -v error -f lavfi -i color=c=0x336699:s=32x24 -frames:v 1 -y " + quoted_path(cover));
  std::vector<std::string> args = {"T2",
                                   "1",
                                   "--album=ゲーム音楽",
                                   "--artist=Someone",
                                   "--album-artist=Band",
                                   "--date=1998",
                                   "--genre=Game",
                                   "--comment=odd",
                                   "--tag=version=arranged",
                                   "--replaygain",
                                   "--cover=cover.png",
                                   std::string("--format=") + format.name};
  const process_result result = run_loopcut(dir.path, args);
  ASSERT_EQ(result.exit_status, 0) << result.out;
  const fs::path file = dir / file_name(2, format);
  const std::string probed =
      lower_case(command_output("ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_name,width,height:"
                                "stream_disposition=attached_pic -of default=nw=1 " +
                                quoted_path(file)));
  const std::string loudness =
      std::string(format.name) == "opus" ? "tag:r128_track_gain=" : "tag:replaygain_track_gain=";
  for (const std::string& line :
       {std::string("tag:album=ゲーム音楽\n"), std::string("tag:artist=someone\n"),
        std::string("tag:album_artist=band\n"), std::string("tag:date=1998\n"), std::string("tag:genre=game\n"),
        std::string("tag:comment=odd\n"), std::string("tag:version=arranged\n"), loudness,
        std::string("codec_name=png\nwidth=32\nheight=24\ndisposition:attached_pic=1\n")}) {
    EXPECT_NE(probed.find(line), std::string::npos) << line << "\n" << probed;
  }
  args.push_back("--list");
  const process_result listing = run_loopcut(dir.path, args);
  EXPECT_LE(static_cast<long long>(fs::file_size(file)), listed_size(listing.out, file_name(2, format)));
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LossyLibrary);
INSTANTIATE_TEST_SUITE_P(Formats, LossyLibrary, testing::ValuesIn(built<const lossy_format*>({&OGG, &OPUS, &MP3})),
                         [](const testing::TestParamInfo<const lossy_format*>& param) {
                           return std::string(param.param->name);
                         });

// The same track makes the same bytes whichever worker encodes it, alone or
// beside others: nothing in a file comes from the clock or chance.
TEST(LossyOutput, OneEncoderWritesTheSameBytesAsMany) {
  SKIP_ENCODING_UNDER_EMULATOR();
  for (const lossy_format* format : {&OGG, &OPUS, &MP3}) {
    if (!format->built) continue;
    SCOPED_TRACE(format->name);
    const std::vector<std::string> args = {"T1-2", "1", "f4", std::string("--format=") + format->name};
    scratch_dir one;
    link_music_archive(one);
    std::vector<std::string> alone = args;
    alone.push_back("--jobs=1");
    ASSERT_EQ(run_loopcut(one.path, alone).exit_status, 0);
    scratch_dir many;
    link_music_archive(many);
    std::vector<std::string> beside = args;
    beside.push_back("--jobs=2");
    ASSERT_EQ(run_loopcut(many.path, beside).exit_status, 0);
    for (const int n : {1, 2})
      EXPECT_EQ(read_file(one / file_name(n, *format)), read_file(many / file_name(n, *format)));
  }
}

// When a file's inode was made (its temporary file, which the rename keeps),
// or where the file system does not say, when it was last written; and
// when it was last written, and when it last changed (its rename, at the
// latest), in nanoseconds.
struct file_times {
  int64_t made;
  int64_t written;
  int64_t changed;
};

file_times times_of(const fs::path& path) {
  struct statx status = {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_CTIME, &status) != 0) return {-1, -1, -1};
  auto nanoseconds = [](const statx_timestamp& t) { return t.tv_sec * int64_t{1000000000} + t.tv_nsec; };
  const bool born = (status.stx_mask & STATX_BTIME) != 0;
  return {nanoseconds(born ? status.stx_btime : status.stx_mtime), nanoseconds(status.stx_mtime),
          nanoseconds(status.stx_ctime)};
}

// Whole tracks go to the workers longest first, and the files still begin
// and go into place in track order: with two workers on tracks 8 to 10 at
// two passes (10.7, 5.5 and 7.5 million frames), track 10 is encoded beside
// track 8 from the start and track 9 after it, so that the run ends at 13
// rather than at 10.7 + 7.5; track 9's file is made (and its "Create" line
// printed) before track 10's all the same, and put in place before it.
TEST(LossyOutput, TheLongerTracksBeginFirstAndTheFilesStillComeInTrackOrder) {
  SKIP_ENCODING_UNDER_EMULATOR();
  const std::vector<const lossy_format*> formats = built<const lossy_format*>({&OPUS, &OGG, &MP3});
  if (formats.empty()) GTEST_SKIP() << "no lossy format built";
  const lossy_format& format = *formats.front();
  scratch_dir dir;
  link_full_archive(dir);
  const process_result result =
      run_loopcut(dir.path, {"T8-10", "2", std::string("--format=") + format.name, "--jobs=2"});
  ASSERT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, summary_line(8, 10, 2, 0, 0) + "Create " + file_name(8, format) + " ...\nCreate " +
                            file_name(9, format) + " ...\nCreate " + file_name(10, format) + " ...\n");
  const file_times eight = times_of(dir / file_name(8, format));
  const file_times nine = times_of(dir / file_name(9, format));
  const file_times ten = times_of(dir / file_name(10, format));
  ASSERT_GT(eight.changed, 0);
  ASSERT_GT(ten.made, 0);
  EXPECT_LT(ten.made, eight.changed) << "track 10 waited for track 8";
  EXPECT_GT(nine.written, ten.written) << "track 9 was encoded before track 10";
  // The file system's clock may give both the same time.
  EXPECT_LE(nine.made, ten.made);
  EXPECT_LE(nine.changed, ten.changed) << "track 10 went into place before track 9";
}

// Settings the chosen format does not take, or out of its range, are refused
// before anything is touched; a format this build lacks is named as such.
TEST(LossyOutput, RefusedSettingsAndFormatsTouchNothing) {
  struct refusal {
    bool applies;
    std::vector<std::string> args;
    std::string message;
  };
  const refusal refusals[] = {
      {OGG.built, {"--format=ogg", "--quality=11"}, "quality must be -1 to 10\n"},
      {OGG.built && OPUS.built && MP3.built,
       {"--format=opus", "--quality=5"},
       "option --quality applies to ogg and mp3, not opus\n"},
      {MP3.built,
       {"--format=mp3", "--bitrate=100"},
       "bitrate must be 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {MP3.built,
       {"--format=mp3", "--quality=2", "--bitrate=128"},
       "options --quality and --bitrate cannot both be given for mp3\n"},
      {!OGG.built,
       {"--format=ogg"},
       "this loopcut was built without Ogg Vorbis support: --format=ogg is not available\n"},
      {!OPUS.built, {"--format=opus"}, "this loopcut was built without Opus support: --format=opus is not available\n"},
      {!MP3.built, {"--format=mp3"}, "this loopcut was built without MP3 support: --format=mp3 is not available\n"},
  };
  for (const refusal& r : refusals) {
    if (!r.applies) continue;
    scratch_dir dir;
    link_full_archive(dir);
    const process_result result = run_loopcut(dir.path, r.args);
    EXPECT_EQ(result.out, r.message) << quoted(r.args);
    EXPECT_EQ(result.exit_status, 2) << quoted(r.args);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"}) << quoted(r.args);
  }
}

}  // namespace
