#!/usr/bin/env bash
# Makes the release files, all in one folder:
#   loopcut-VERSION-windows-x86_64.zip  loopcut.exe, loopcut.html, READ ME.txt,
#                                       README.md, the licences and the DLLs
#   loopcut_VERSION_amd64.deb           the program, its manual page, and the
#                                       page with a desktop entry that opens it
#   loopcut-VERSION-site.zip            the site (build/web/site) for a static host
#   loopcut.html                        the one-file page on its own
#   SHA256SUMS                          of the four, as sha256sum -c reads it
#
# usage: tools/package.sh [FOLDER]    (default: build/package; made anew)
#
# It configures and builds the presets web, release and mingw (one workflow
# preset cannot span three configure presets), handing the two packages the
# web build's page (LOOPCUT_PAGE_FILE). What those build folders hold already
# is kept: after CI's builds this only packs. Before that it fetches the codec
# sources of the cross builds and installs the page's bundler (npm ci in
# web/) where they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build/package}
case $out in /*) ;; *) out=$root/$out ;; esac
version=$(sed -n 's/^project(loopcut VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "package: no version in CMakeLists.txt's project()" >&2
  exit 1
fi

tools/fetch_third_party.sh
[ -f web/node_modules/esbuild/package.json ] || (cd web && npm ci --no-audit --no-fund)
# The MinGW build lists its tests under Wine: a prefix of its own unless one is given.
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d)
  export WINEPREFIX WINEDEBUG=-all
  trap 'rm -rf "$WINEPREFIX"' EXIT
  /usr/lib/wine/wine64 wineboot --init && /usr/lib/wine/wineserver -w
fi

echo "== package: the web page"
cmake --preset web >/dev/null
cmake --build --preset web
page=$root/build/web/loopcut.html
for preset in release mingw; do
  echo "== package: the $preset build, with the page"
  cmake --preset "$preset" -D LOOPCUT_PAGE_FILE="$page" >/dev/null
  cmake --build --preset "$preset"
done

echo "== package: the files, into $out"
rm -rf "$out"
mkdir -p "$out"
(cd build/release && rm -f loopcut_*.deb && cpack -G DEB >/dev/null)
(cd build/mingw && rm -f loopcut-*.zip && cpack -G ZIP >/dev/null)
cp "build/release/loopcut_${version}_amd64.deb" "build/mingw/loopcut-${version}-windows-x86_64.zip" "$page" "$out/"
# The site's files at the top of its zip, as a static host serves them.
(cd build/web/site && find . -type f -printf '%P\n' | LC_ALL=C sort |
  xargs cmake -E tar cf "$out/loopcut-${version}-site.zip" --format=zip --)
(cd "$out" && sha256sum -- *.zip *.deb loopcut.html >SHA256SUMS)
ls -l "$out"
