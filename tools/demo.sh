#!/usr/bin/env bash
# The tool's whole job on a synthetic archive, for anyone without the game's
# music.dat: builds loopcut if needed, writes an audible stand-in music.dat
# (a tone per track, intro and loop at different pitches) into build/demo,
# runs loopcut there and lists what it wrote.
#
#   tools/demo.sh [loopcut options]     (default: T1 3 F5 P3)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/default/build.ninja ]; then cmake --preset default >/dev/null; fi
cmake --build --preset default --target loopcut make_archive >/dev/null
demo=build/demo
rm -rf "$demo" && mkdir -p "$demo"
build/default/make_archive --audible "$demo/music.dat"
if [ $# -eq 0 ]; then set -- T1 3 F5 P3; fi
echo "\$ loopcut $*"
status=0
(cd "$demo" && ../default/loopcut "$@") || status=$?
echo
echo "exit status $status; written to $demo:"
ls -l "$demo" | tail -n +2
exit "$status"
