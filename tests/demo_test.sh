#!/usr/bin/env bash
# tools/demo.sh with a stand-in cmake first in PATH: a build that fails shows
# everything it printed and stops the demo with its status; one that succeeds
# shows nothing of its own. The demo runs from a copy in a scratch tree, so
# no build of the project is touched.
#
#   demo_test.sh DEMO_SCRIPT
set -uo pipefail
demo=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/tools" "$work/bin"
cp "$demo" "$work/tree/tools/demo.sh" && chmod +x "$work/tree/tools/demo.sh"
cat >"$work/bin/cmake" <<'FAKE'
#!/bin/sh
# configure: say something and succeed; build: as BUILD_RESULT says.
if [ "$1" = "--build" ]; then
  echo "[1/2] compiling src/driver/main.cpp"
  if [ "$BUILD_RESULT" = fail ]; then
    echo "main.cpp:1:1: error: expected something" >&2
    exit 3
  fi
  echo "[2/2] linking loopcut"
  exit 0
fi
echo "-- configuring noise"
FAKE
chmod +x "$work/bin/cmake"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(cd "$work/tree" && BUILD_RESULT=fail PATH="$work/bin:$PATH" tools/demo.sh 2>&1)
status=$?
[ "$status" -eq 3 ] || fail "a failed build: exit status $status, not the build's 3"
grep -q "main.cpp:1:1: error: expected something" <<<"$out" || fail "a failed build: its error is not shown"
grep -q "compiling src/driver/main.cpp" <<<"$out" || fail "a failed build: its output is not shown"
grep -q "== writing" <<<"$out" && fail "a failed build: the demo went on"

# The build succeeds; the demo then stops at the archive, which this tree
# cannot make (there is no make_archive), which is as far as it needs to go.
out=$(cd "$work/tree" && BUILD_RESULT=ok PATH="$work/bin:$PATH" tools/demo.sh 2>&1)
grep -q "== building loopcut and make_archive" <<<"$out" || fail "a good build: the step is not announced"
grep -qE "compiling|linking|configuring noise" <<<"$out" && fail "a good build: its output is shown"

if [ "$failures" -ne 0 ]; then
  printf '%s\n' "--- the demo's last output:" "$out"
  exit 1
fi
echo "demo.sh: a failed build is shown, a good one is quiet"
