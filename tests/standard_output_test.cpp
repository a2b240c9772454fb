// One track's file on standard output, --stdout (or -o -), and the loop
// for ever, --endless, through the real binary: the stream against the file
// a run writes to disk, read by ffprobe from a pipe; every other line on
// standard error; nothing made on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_dir.h"
#include "built_formats.h"
#include "child_process.h"
#include "reference_tracks.h"
#include "required_programs.h"
#include "shared/little_endian.h"

namespace {

namespace fs = std::filesystem;



// The stream is the file's bytes, but for FLAC, whose stream cannot go back
// to finish its header: there no seek table and no checksum, and the same
// samples and tags. ffprobe reads every stream from a pipe. With the
// loudness too, which a file gets in place of stand-ins as long as any
// value, the padding beside them taking what the values are shorter: the
// stream the same bytes (the music-like archive's gains, "-6.80 dB", are a
// character shorter than the longest).
TEST(StandardOutput, TheStreamIsTheFileARunWritesToDisk) {
  REQUIRE_PROGRAMS("ffprobe", "flac", "metaflac");
  scratch_dir dir;
  link_music_archive(dir);
  for (const built_format& format : built_formats()) {
    const std::string as = std::string("--format=") + format.name;
    const std::string lossy = std::string(format.name);
    if (format.lossy && under_emulator()) continue;  // too long to encode there
    for (const bool loudness : {false, true}) {
      if (loudness && lossy == "raw") continue;  // a raw file has no tags
      SCOPED_TRACE(std::string(format.name) + (loudness ? " --replaygain" : ""));
      // The tags too, where the format holds them.
      std::vector<std::string> args = {"T2", "1", "F3", as};
      if (lossy != "raw") args.push_back("--album=Game");
      if (loudness) args.push_back("--replaygain");
      std::vector<std::string> to_stdout = args;
      to_stdout.push_back("--stdout");
      const process_result streamed = run_loopcut(dir.path, to_stdout);
      EXPECT_EQ(streamed.exit_status, 0) << streamed.err;
      EXPECT_EQ(streamed.err, summary_line(2, 2, 1, -3, 0) + "Writing " + title_of(2) + format.extension +
                                  " to standard output\n");
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});  // no file, no folder
      std::vector<std::string> to_disk = args;
      to_disk.insert(to_disk.end(), {"-o", "disk"});
      const process_result written = run_loopcut(dir.path, to_disk);
      ASSERT_EQ(written.exit_status, 0) << written.out;
      const fs::path file_path = dir / "disk" / (title_of(2) + format.extension);
      const std::vector<unsigned char> file = read_file(file_path);
      const std::vector<unsigned char> stream(streamed.out.begin(), streamed.out.end());
      const fs::path stream_path = dir / ("stream" + std::string(format.extension));
      write_file(stream_path, stream);
      if (lossy == "flac") {
        auto samples = [&](const fs::path& path) {
          return command_output("flac -d -s --force-raw-format --endian=little --sign=signed -c " + shell_quoted(path));
        };
        auto tags = [&](const fs::path& path) {
          return command_output("metaflac --export-tags-to=- " + shell_quoted(path));
        };
        EXPECT_EQ(samples(stream_path), samples(file_path));
        EXPECT_EQ(tags(stream_path), tags(file_path));
        EXPECT_EQ(tags(stream_path).find("REPLAYGAIN_TRACK_GAIN=") != std::string::npos, loudness);
        EXPECT_EQ(command_output("metaflac --show-total-samples " + shell_quoted(stream_path)),
                  std::to_string((REFERENCE_TRACKS[1].loop_end - REFERENCE_TRACKS[1].start) / 4 + 3 * 44100) + "\n");
      } else {
        EXPECT_EQ(stream.size(), file.size());
        EXPECT_TRUE(stream == file);
      }
      if (*format.codec != '\0') {
        EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 -i - < " +
                                 shell_quoted(stream_path)),
                  std::string(format.codec) + "\n");
      }
      fs::remove_all(dir / "disk");
      fs::remove(stream_path);
    }
  }
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

TEST(StandardOutput, OneTrackOnlyAndNoFileOrFolderMade) {
  scratch_dir dir;
  link_full_archive(dir);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--stdout"}, "option --stdout writes one track's file: choose the track (TN)\n"},
      {{"T1-2", "-o", "-"}, "option --stdout writes one track's file: choose the track (TN)\n"},
      {{"T1", "--stdout", "--split"}, "options --stdout and --split cannot both be given\n"},
      {{"T1", "--stdout", "--playlist"}, "options --stdout and --playlist cannot both be given\n"},
      {{"T1", "--endless"}, "option --endless needs --stdout\n"},
      {{"T1", "--stdout", "--endless", "F5"}, "option --endless cannot be given with fN or FN: the loop never ends\n"},
      {{"T1", "--stdout", "--endless", "--loop-points"},
       "option --endless writes the samples alone: no tags, cover, loop points or loudness\n"},
#if LOOPCUT_HAS_FLAC
      {{"T1", "--stdout", "--endless", "--format=flac"}, "option --endless applies to wav and raw, not flac\n"},
#endif
  };
  for (const auto& [args, message] : cases) {
    const process_result result = run_loopcut(dir.path, args);
    EXPECT_EQ(result.exit_status, 2) << message;
    const bool streaming = std::find(args.begin(), args.end(), "--stdout") != args.end() ||
                           std::find(args.begin(), args.end(), "-") != args.end();
    // With standard output given to the file, the refusal goes to standard error.
    EXPECT_EQ(streaming ? result.err : result.out, message);
    EXPECT_EQ(streaming ? result.out : result.err, "");
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
  }
  // -o - is --stdout, and makes no folder called "-".
  const process_result dash = run_loopcut(dir.path, {"T2", "1", "-o", "-"});
  EXPECT_EQ(dash.exit_status, 0);
  EXPECT_EQ(dash.out.size(), static_cast<size_t>(44 + REFERENCE_TRACKS[1].loop_end - REFERENCE_TRACKS[1].start));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"music.dat"});
}

// The intro once, then the loop again and again, for as long as the reader
// reads; the reader closing the pipe ends the run as done. Track 9's short
// loop comes round several times in the bytes read.
TEST(StandardOutput, EndlessLoopsUntilTheReaderGoesAway) {
  REQUIRE_PROGRAMS("bash", "head");
  scratch_dir dir;
  link_full_archive(dir);
  const reference_track& t = REFERENCE_TRACKS[8];
  const int64_t wanted = (t.loop_start - t.start) + 4 * int64_t{t.loop_end - t.loop_start} + 1000;
  for (const char* format : {"raw", "wav"}) {
    SCOPED_TRACE(format);
    const std::string header = std::string(format) == "wav" ? "44" : "0";
    const std::string status = command_output(
        "cd " + shell_quoted(dir.path) + " && bash -c '" + loopcut_command_words() + " T9 --stdout --endless --format=" + format +
        " 2>err | head -c $((" + std::to_string(wanted) + " + " + header + ")) > out; echo ${PIPESTATUS[0]}'");
    EXPECT_EQ(status, "0\n");
    const std::vector<unsigned char> out = read_file(dir / "out");
    ASSERT_EQ(out.size(), static_cast<size_t>(wanted) + (header == "44" ? 44u : 0u));
    size_t at = 0;
    if (header == "44") {
      EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
      EXPECT_EQ(load_u32(&out[4]), 0xFFFFFFFFu);   // no length: a stream
      EXPECT_EQ(load_u32(&out[40]), 0xFFFFFFFFu);
      EXPECT_EQ(load_u32(&out[24]), 44100u);
      at = 44;
    }
    const std::vector<unsigned char> archive = read_file(dir / "music.dat");
    std::vector<unsigned char> expected(archive.begin() + t.start, archive.begin() + t.loop_end);
    while (expected.size() < static_cast<size_t>(wanted)) {
      expected.insert(expected.end(), archive.begin() + t.loop_start, archive.begin() + t.loop_end);
    }
    expected.resize(static_cast<size_t>(wanted));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + static_cast<long>(at)));
    EXPECT_EQ(read_text(dir / "err"), summary_line(9, 9, 2, 0, 0) + "Writing " + title_of(9) + "." + format +
                                          " to standard output, the loop for ever\n");
  }
}

}  // namespace
