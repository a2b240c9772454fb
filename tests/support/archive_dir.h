// A scratch directory for one run of loopcut, with or without an archive.
#pragma once

#include <filesystem>
#include <string>

#include "scratch_dir.h"

// The full-size synthetic archive that the test run made once.
std::filesystem::path full_archive();

// Links music.dat in `dir` to the full-size synthetic archive.
void link_full_archive(const scratch_dir& dir);

// Links music.dat in `dir` to the music-like archive (make_archive --music)
// that the test run made once: tones with noise, which a lossy encoder treats
// as it treats music. It holds tracks 1 and 2 only.
void link_music_archive(const scratch_dir& dir);

// Writes the first `length` bytes of the synthetic archive as dir/music.dat.
void write_archive_prefix(const scratch_dir& dir, long long length);

// Compares the WAV file `wav` with what 1-based track n and the options
// should give from `archive`: empty when they match, else the first difference.
std::string compare_output(const std::filesystem::path& wav, const std::filesystem::path& archive, int n, int repeat,
                           int fade, int pattern);

// The summary line loopcut prints for these values.
std::string summary_line(int first, int last, int repeat, int fade, int pattern);

// The name of 1-based track n, and its "Create" line.
std::string track_name(int n);
std::string create_line(int n);

// Track n's title: its name without ".wav", the stem of its files.
std::string title_of(int n);

// `path` in single quotes, for a shell's command line.
std::string shell_quoted(const std::filesystem::path& path);
