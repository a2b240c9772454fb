#include <algorithm>

#include "core/loopcut_core.h"

namespace loopcut {

namespace {

bool is_settled(ledger_file state) {
  return state == ledger_file::placed || state == ledger_file::told || state == ledger_file::discarded;
}

// Whether the file has stopped being made: ended, either way, or beyond.
bool has_ended(ledger_file state) { return state != ledger_file::waiting && state != ledger_file::begun; }

// Whether no file can begin any more: one has failed, or the album.
bool blocked(const run_ledger& ledger) { return ledger.first_failure >= 0 || ledger.album == album_state::failed; }

void note_failure(run_ledger& ledger, int32_t file) {
  if (ledger.first_failure < 0 || file < ledger.first_failure) ledger.first_failure = file;
}

ledger_step take(run_ledger& ledger, settle_step step, int32_t file, ledger_file state) {
  ledger.files[static_cast<size_t>(file)] = state;
  return {step, file};
}

}  // namespace

run_ledger start_ledger(int32_t files, bool one_at_a_time, bool album) {
  return {.files = std::vector<ledger_file>(static_cast<size_t>(files), ledger_file::waiting),
          .one_at_a_time = one_at_a_time,
          .album = album ? album_state::pending : album_state::none};
}

bool ledger_may_begin(const run_ledger& ledger) {
  if (blocked(ledger) || ledger.begun >= static_cast<int32_t>(ledger.files.size())) return false;
  return !ledger.one_at_a_time || ledger.begun == 0 ||
         is_settled(ledger.files[static_cast<size_t>(ledger.begun - 1)]);
}

int32_t ledger_begin(run_ledger& ledger) {
  ledger.files[static_cast<size_t>(ledger.begun)] = ledger_file::begun;
  return ledger.begun++;
}

void ledger_ended(run_ledger& ledger, int32_t file, bool ok) {
  ledger.files[static_cast<size_t>(file)] = ok ? ledger_file::ended : ledger_file::failed;
  if (!ok) note_failure(ledger, file);
}

bool ledger_stops(const run_ledger& ledger, int32_t file) {
  return ledger.album == album_state::failed || (ledger.first_failure >= 0 && ledger.first_failure < file);
}

bool ledger_album_wanted(const run_ledger& ledger) {
  return ledger.album == album_state::pending && ledger.first_failure != 0;
}

void ledger_album_known(run_ledger& ledger) { ledger.album = album_state::known; }

void ledger_album_failed(run_ledger& ledger) {
  ledger.album = album_state::failed;
  ledger.told_instead = ledger.first_failure;
}

ledger_step ledger_next(run_ledger& ledger) {
  // A failed album: its failure told first, or that of the file which had
  // failed before it; then every file is discarded as it ends.
  if (ledger.album == album_state::failed && !ledger.album_told) {
    ledger.album_told = true;
    if (ledger.told_instead < 0) return {settle_step::tell_album, -1};
    // Unless it was told already, as the first file's failure.
    if (!is_settled(ledger.files[static_cast<size_t>(ledger.told_instead)])) {
      return take(ledger, settle_step::tell, ledger.told_instead, ledger_file::told);
    }
  }
  const bool album_failed = ledger.album == album_state::failed;
  bool all_placed = true;  // every file before this one is in place
  for (int32_t k = 0; k < static_cast<int32_t>(ledger.files.size()); ++k) {
    const ledger_file state = ledger.files[static_cast<size_t>(k)];
    if (album_failed || (ledger.first_failure >= 0 && k > ledger.first_failure)) {
      // After the failure: what ended is discarded, a file in place too
      // (put there while the failure was on its way), what is still being
      // made once it ends; what never began never will.
      if (has_ended(state) && state != ledger_file::told && state != ledger_file::discarded) {
        return take(ledger, settle_step::discard, k, ledger_file::discarded);
      }
      continue;
    }
    if (is_settled(state)) {
      all_placed = all_placed && state == ledger_file::placed;
      continue;
    }
    if (k == ledger.first_failure) {
      // Told once every file before it is in place, as the run's failure.
      if (state == ledger_file::failed && all_placed) return take(ledger, settle_step::tell, k, ledger_file::told);
      return {settle_step::none, -1};
    }
    if (state == ledger_file::placing) {
      all_placed = false;
      continue;
    }
    if (state != ledger_file::ended || ledger.album == album_state::pending) return {settle_step::none, -1};
    return take(ledger, settle_step::place, k, ledger_file::placing);
  }
  return {settle_step::none, -1};
}

void ledger_placed(run_ledger& ledger, int32_t file, bool ok) {
  ledger_file& state = ledger.files[static_cast<size_t>(file)];
  if (state != ledger_file::placing) return;  // discarded meanwhile, its writing aborted
  state = ok ? ledger_file::placed : ledger_file::told;
  if (!ok) note_failure(ledger, file);
}

bool ledger_done(const run_ledger& ledger) {
  if (ledger.album == album_state::failed && !ledger.album_told) return false;
  return std::all_of(ledger.files.begin(), ledger.files.end(), [&](ledger_file state) {
    return is_settled(state) || (state == ledger_file::waiting && blocked(ledger));
  });
}

bool ledger_succeeded(const run_ledger& ledger) {
  return std::all_of(ledger.files.begin(), ledger.files.end(),
                     [](ledger_file state) { return state == ledger_file::placed; });
}

}  // namespace loopcut
