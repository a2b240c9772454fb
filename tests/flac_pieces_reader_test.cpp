// A FLAC file joined from pieces against the real program and the reference
// tools: the bytes of the file that `loopcut --jobs=1` writes with one
// encoder, and of its --stdout stream; `flac -t` finds every frame's CRC and
// the audio's MD5 right, and `flac -d` gives the samples of the WAV file of
// a plain run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archive_dir.h"
#include "child_process.h"
#include "core/loopcut_core.h"
#include "formats/output_sink.h"
#include "mapped_file.h"
#include "memory_target.h"
#include "refusal_cases.h"
#include "required_programs.h"
#include "test_pictures.h"

using namespace loopcut;

namespace {

namespace fs = std::filesystem;

#if LOOPCUT_HAS_FLAC

int read_mapped(void* context, int64_t offset, unsigned char* buffer, int32_t n) {
  const mapped_file& archive = *static_cast<const mapped_file*>(context);
  if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(n) > archive.size) return ENDED_EARLY;
  std::memcpy(buffer, archive.data + offset, static_cast<size_t>(n));
  return 0;
}

// Track 31 in pieces of the run's size, each on a thread of its own, the
// MD5 on one more, joined in order once all are done.
std::vector<unsigned char> joined_file(const track_plan& plan, const mapped_file& archive, bool seekable) {
  const audio_source in = {read_mapped, const_cast<mapped_file*>(&archive)};
  const fade_gain_table gains = run_fade_gains(plan.options);
  const piece_plan pieces = plan_pieces(plan);
  EXPECT_GT(pieces.count, 1);
  std::vector<encoded_piece> encoded(static_cast<size_t>(pieces.count));
  unsigned char digest[MD5_BYTES] = {};
  std::vector<std::thread> workers;
  workers.emplace_back([&] { track_audio_md5(plan, in, gains, digest); });
  for (int32_t k = 0; k < pieces.count; ++k) {
    workers.emplace_back([&, k] { encode_piece(plan, pieces, k, in, gains, &encoded[static_cast<size_t>(k)]); });
  }
  for (std::thread& worker : workers) worker.join();
  memory_file file;
  output_sink out = make_sink(memory_target(file, seekable));
  piece_join join;
  bool written = start_join(plan, pieces, out, &join);
  for (const encoded_piece& piece : encoded) written = written && join_piece(join, piece);
  if (join.state != nullptr) written = finish_join(join, seekable ? digest : nullptr, written) && written;
  EXPECT_TRUE(written) << sink_failure_text(out);
  return file.bytes;
}

TEST(FlacPiecesReader, TheJoinedFileIsTheProgramsAndDecodesToItsWavFile) {
  REQUIRE_PROGRAMS("flac");
  const std::vector<std::string> run = {"T31", "1", "F3", "P3", "--loop-points"};
  output_options output;
  output.format = find_format("flac");
  output.loop_points = true;
  const track_plan plan = plan_track(30, {1, -3, 3, 31, 31}, output, nullptr);
  const mapped_file archive(full_archive());
  ASSERT_NE(archive.data, nullptr);

  scratch_dir dir;
  link_full_archive(dir);
  std::vector<std::string> one_encoder = run;
  one_encoder.insert(one_encoder.end(), {"--format=flac", "--jobs=1", "-o", "flac"});
  ASSERT_EQ(run_loopcut(dir.path, one_encoder).exit_status, 0);
  std::vector<std::string> streamed = run;
  streamed.insert(streamed.end(), {"--format=flac", "--stdout"});
  const process_result stream = run_loopcut(dir.path, streamed);
  ASSERT_EQ(stream.exit_status, 0);
  // The plain WAV file, whose data follows its 44-byte header: no loop points.
  ASSERT_EQ(run_loopcut(dir.path, {"T31", "1", "F3", "P3", "-o", "wav"}).exit_status, 0);

  const std::vector<unsigned char> joined = joined_file(plan, archive, true);
  EXPECT_TRUE(joined == read_file(dir / ("flac/" + title_of(31) + ".flac"))) << "the file of --jobs=1";
  EXPECT_TRUE(joined_file(plan, archive, false) == std::vector<unsigned char>(stream.out.begin(), stream.out.end()))
      << "the stream of --stdout";

  const fs::path file = dir / "joined.flac";
  write_file(file, joined);
  EXPECT_EQ(command_output("flac -t -s " + shell_quoted(file) + " 2>&1; echo $?"), "0\n");
  const std::string samples =
      command_output("flac -d -s --force-raw-format --endian=little --sign=signed -c " + shell_quoted(file));
  std::vector<unsigned char> data = read_file(dir / ("wav/" + track_name(31)));
  ASSERT_GT(data.size(), 44u);
  data.erase(data.begin(), data.begin() + 44);
  EXPECT_TRUE(std::vector<unsigned char>(samples.begin(), samples.end()) == data);
}


// Every file of `folder`, by name.
std::vector<std::pair<std::string, std::vector<unsigned char>>> files_of(const fs::path& folder) {
  std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
  for (const std::string& name : list_dir(folder)) files.emplace_back(name, read_file(folder / name));
  return files;
}

// A run in pieces on several workers (each piece and the MD5 a job, joined
// in order) writes the bytes that one encoder writes with --jobs=1: every
// level, a fade and a tail, loop points, a cover, the loudness (the album's
// too), split files, and a stream on standard output, which has no MD5.
// The music-like archive's tracks where the level's choices are most
// varied, the full one's shortest track elsewhere.
TEST(FlacPiecesReader, EveryLevelAndSettingInPiecesWritesOneEncodersBytes) {
  struct pieces_case {
    std::vector<std::string> args;
    bool music;
  };
  const pieces_case cases[] = {
      {{"T31", "1", "--flac-level=0", "f10"}, false},
      {{"T2", "1", "--flac-level=1", "F5", "P1"}, true},  // loose mid and side
      {{"T30-31", "1", "--flac-level=2", "--loop-points"}, false},
      {{"T31", "2", "--flac-level=3", "--cover=cover.png", "--album=Album"}, false},
      {{"T1", "1", "--flac-level=4", "f30", "P2"}, true},  // loose again, a longer block
      {{"T29-31", "1", "--flac-level=5", "--replaygain", "--album=Album"}, false},
      {{"T31", "1", "--flac-level=6", "--split", "--numbered"}, false},
      {{"T2", "1", "--flac-level=7", "--loop-points", "--replaygain"}, true},
      {{"T31", "1", "--flac-level=8", "F30", "--cover=cover.png", "--loop-points"}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const pieces_case& c = cases[i];
    SCOPED_TRACE(quoted(c.args));
    // Under an emulator, the first alone: the others would take minutes.
    if (i > 0 && under_emulator()) break;
    scratch_dir dir;
    (c.music ? link_music_archive : link_full_archive)(dir);
    write_file(dir / "cover.png", test_png(16, 16, 8, 2, 0, 3000));
    std::vector<std::string> one = c.args;
    one.insert(one.end(), {"--format=flac", "--jobs=1", "-o", "one"});
    std::vector<std::string> pieces = c.args;
    pieces.insert(pieces.end(), {"--format=flac", "--jobs=4", "-o", "pieces"});
    const process_result alone = run_loopcut(dir.path, one);
    ASSERT_EQ(alone.exit_status, 0) << alone.out;
    const process_result shared = run_loopcut(dir.path, pieces);
    ASSERT_EQ(shared.exit_status, 0) << shared.out;
    const auto expected = files_of(dir / "one");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(files_of(dir / "pieces") == expected);
  }
}

TEST(FlacPiecesReader, AStreamInPiecesIsOneEncodersStream) {
  scratch_dir dir;
  link_music_archive(dir);
  for (const char* level : {"--flac-level=0", "--flac-level=5"}) {
    SCOPED_TRACE(level);
    const std::vector<std::string> args = {"T2", "1", "F5", "--format=flac", level, "--stdout", "--replaygain"};
    std::vector<std::string> one = args;
    one.push_back("--jobs=1");
    std::vector<std::string> pieces = args;
    pieces.push_back("--jobs=4");
    const process_result alone = run_loopcut(dir.path, one);
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    const process_result shared = run_loopcut(dir.path, pieces);
    ASSERT_EQ(shared.exit_status, 0) << shared.err;
    ASSERT_GT(alone.out.size(), 1000000u);
    EXPECT_TRUE(shared.out == alone.out) << shared.out.size() << " bytes, one encoder's " << alone.out.size();
  }
}

#endif

}  // namespace
