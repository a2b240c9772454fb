// An archive of digital silence where the chosen tracks lie is no game's
// music (a file of zeros of the right size, say): the run says so once
// (the core tells it: archive_is_silent, or the album's measurement).
#pragma once

// The warning for an archive that is silent wherever the run reads it.
void warn_of_silent_archive(const char* archive_name);
