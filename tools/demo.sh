#!/usr/bin/env bash
# The tool's whole job on a synthetic archive, for anyone without the game's
# music.dat: builds loopcut if needed (the release preset's build, which
# needs none of the tests' packages), writes an audible stand-in music.dat
# (a tone per track, intro and loop at different pitches) into build/demo
# unless one is there from an earlier run, runs loopcut there and lists what
# it wrote.
#
#   tools/demo.sh [loopcut options]     (default: T1 3 F5 P3)
set -euo pipefail
cd "$(dirname "$0")/.."
# Runs a build step quietly; shows all it printed only when it fails.
quietly() {
  local log status=0
  log=$("$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "$log"
    echo "== failed: $* (exit status $status)"
    exit "$status"
  fi
}
build=build/release
if [ ! -f "$build/build.ninja" ]; then
  echo "== configuring $build"
  quietly cmake --preset release
fi
echo "== building loopcut and make_archive"
quietly cmake --build --preset release --target loopcut make_archive
demo=build/demo
archive=build/demo-music.dat
if [ ! -f "$archive" ]; then
  echo "== writing a synthetic 567 MB music.dat (tones) to $archive"
  "$build/make_archive" --audible "$archive.part" && mv "$archive.part" "$archive"
else
  echo "== reusing $archive"
fi
rm -rf "$demo" && mkdir -p "$demo"
ln -s ../demo-music.dat "$demo/music.dat"
if [ $# -eq 0 ]; then set -- T1 3 F5 P3; fi
echo "== running in $demo:"
echo "\$ loopcut $*"
status=0
(cd "$demo" && ../release/loopcut "$@") || status=$?
echo
echo "exit status $status; written to $demo:"
ls -l "$demo" | tail -n +2
exit "$status"
