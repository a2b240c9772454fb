// The run's ledger, driven by sequences of events as a scheduler or the
// page's pool drives it, and what it answers to each.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/loopcut_core.h"

using namespace loopcut;

namespace {

// Plays `events` on `ledger`, words apart, and returns what it answered:
//   b     begin the next file: "b<k>", or "-" where none may begin
//   e<k>  file k ended whole;  f<k>  file k failed
//   A     the album's loudness is known;  F  its measurement failed
//   n     every settle step there is now: "place<k>", "tell<k>", "album",
//         "discard<k>", then "."
//   p<k>  file k is in place;  q<k>  it could not be put there
//   s<k>  whether file k's work stops: "stop" or "go"
//   w     whether the album is still wanted: "want" or "skip"
std::string play(run_ledger& ledger, const std::string& events) {
  std::istringstream words(events);
  std::string answers;
  const auto answer = [&](const std::string& text) { answers += (answers.empty() ? "" : " ") + text; };
  for (std::string word; words >> word;) {
    const int32_t k = word.size() > 1 ? std::stoi(word.substr(1)) : -1;
    switch (word[0]) {
      case 'b':
        answer(ledger_may_begin(ledger) ? "b" + std::to_string(ledger_begin(ledger)) : "-");
        break;
      case 'e':
      case 'f':
        ledger_ended(ledger, k, word[0] == 'e');
        break;
      case 'A':
        ledger_album_known(ledger);
        break;
      case 'F':
        ledger_album_failed(ledger);
        break;
      case 'n':
        for (ledger_step step = ledger_next(ledger); step.step != settle_step::none; step = ledger_next(ledger)) {
          const char* names[] = {"", "place", "tell", "album", "discard"};
          answer(names[static_cast<int>(step.step)] + (step.file >= 0 ? std::to_string(step.file) : ""));
        }
        answer(".");
        break;
      case 'p':
      case 'q':
        ledger_placed(ledger, k, word[0] == 'p');
        break;
      case 's':
        answer(ledger_stops(ledger, k) ? "stop" : "go");
        break;
      case 'w':
        answer(ledger_album_wanted(ledger) ? "want" : "skip");
        break;
      default:
        ADD_FAILURE() << "no such event: " << word;
    }
  }
  return answers;
}

TEST(RunLedger, FilesInTrackOrderNoneAfterAFailure) {
  struct ledger_case {
    const char* name;
    int32_t files;
    bool one_at_a_time;
    bool album;
    const char* events;
    const char* answers;
    bool succeeded;
  };
  const ledger_case cases[] = {
      {"settled in track order, whatever order they end in", 3, false, false,  //
       "b b b e2 n e1 n e0 n p0 p1 n p2 n", "b0 b1 b2 . . place0 place1 place2 . . .", true},
      {"one at a time: the next begins once the one before is in place", 2, true, false,  //
       "b b e0 b n b p0 b e1 n p1 n", "b0 - - place0 . - b1 place1 . .", true},
      {"a failure: those before it in place, it told, none begun after it, those after it discarded", 4, false, false,
       "b b b e2 f1 b s2 s0 n e0 n p0 n", "b0 b1 b2 - stop go . place0 . tell1 discard2 .", false},
      {"a failure told only once the files before it are in place", 3, false, false,  //
       "b b b e0 e2 n f1 n p0 n", "b0 b1 b2 place0 . . tell1 discard2 .", false},
      {"a file after the failure still being made is discarded once it ends", 3, false, false,
       "b b b f0 n s1 e2 n f1 n", "b0 b1 b2 tell0 . stop discard2 . discard1 .", false},
      {"a file that cannot be put in place is the failure: those after it are discarded, even in place", 4, false,
       false, "b b b b e0 e1 e2 e3 n q1 p0 p2 n", "b0 b1 b2 b3 place0 place1 place2 place3 . discard2 discard3 .",
       false},
      {"with the album, nothing in place before its loudness is known", 2, false, true,  //
       "b b e1 e0 w n A n p0 p1 n", "b0 b1 want . place0 place1 . .", true},
      {"the first file failed: the album is of no use, the failure told at once", 3, false, true,
       "b b w f0 w n s1 e1 n b", "b0 b1 want skip tell0 . stop discard1 . -", false},
      {"a later file failed: the album still wanted for those before it", 3, false, true,  //
       "b b b e0 f1 w e2 n A n p0 n", "b0 b1 b2 want . place0 . tell1 discard2 .", false},
      {"the album failed: its failure told, every file discarded as it ends", 3, false, true,
       "b b e0 F s0 s1 n e1 n b", "b0 b1 stop stop album discard0 . discard1 . -", false},
      {"the album failed after a file had: that file's failure is the one told", 3, false, true,
       "b b b e0 f2 F n e1 n", "b0 b1 b2 tell2 discard0 . discard1 .", false},
      {"the album failed after the first file's failure was told: nothing told twice", 2, false, true,
       "b b f0 n e1 F n", "b0 b1 tell0 . discard1 .", false},
      {"no files at all", 0, false, false, "b n", "- .", true},
      {"the album failed before any file began: none begins, its failure told", 2, false, true,  //
       "F b n b", "- album . -", false},
  };
  for (const ledger_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_ledger ledger = start_ledger(c.files, c.one_at_a_time, c.album);
    EXPECT_EQ(play(ledger, c.events), c.answers) << c.events;
    EXPECT_TRUE(ledger_done(ledger));
    EXPECT_EQ(ledger_succeeded(ledger), c.succeeded);
  }
}

// Done only once every file begun has ended and been settled.
TEST(RunLedger, NotDoneWhileAFileIsBeingMadeOrPutInPlace) {
  struct done_case {
    const char* events;
    bool album;
    bool done;
  };
  const done_case cases[] = {
      {"b b e0 n", false, false},          // file 1 still being made, file 0 being put in place
      {"b b e0 n p0", false, false},       // file 1 still being made
      {"b b e0 n p0 e1 n", false, false},  // file 1 being put in place
      {"b b e0 f1 n p0", false, false},    // file 1's failure not yet told
      {"b b e0 f1 n p0 n", false, true},
      {"b b e0 e1 n", true, false},        // waiting for the album
      {"b b e0 F", true, false},           // the album's failure not yet told
      {"b b e0 F n", true, false},         // file 1 still being made
      {"b b e0 F n e1 n", true, true},
      {"F", true, false},  // the measurement failed before any file began: its failure not yet told
      {"F n", true, true},
  };
  for (const done_case& c : cases) {
    run_ledger ledger = start_ledger(2, false, c.album);
    play(ledger, c.events);
    EXPECT_EQ(ledger_done(ledger), c.done) << c.events;
  }
}

}  // namespace
