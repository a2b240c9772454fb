#include "catalogue/track_table.h"
#include "driver/console.h"
#include "driver/options.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  console_begin();
  resolve_track_table();
  const run_options options = parse_options(argc, argv);
  if (!validate_options(options)) return EXIT_REFUSED;
  return run_tracks(options);
}
