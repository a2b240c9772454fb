// The real readers a test asks (ffmpeg, oggdec, vorbiscomment, ...) are other
// people's programs that a machine may lack: without one the test is
// skipped, except under CI (the environment variable CI set), where every
// reader must be there and a missing one fails the test.
#pragma once

#include <initializer_list>

// True when every program named is on the PATH. Otherwise the test is marked
// skipped (or, under CI, failed) and the caller returns at once:
//   if (!require_programs({"ffmpeg", "ffprobe"})) return;
bool require_programs(std::initializer_list<const char*> names);
inline bool require_program(const char* name) { return require_programs({name}); }
