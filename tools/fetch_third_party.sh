#!/usr/bin/env bash
# Fetches Debian's source packages of the codec libraries that the AArch64
# and Windows cross builds compile themselves (Debian ships none of them for
# those targets), each unpacked with Debian's patches into
# FOLDER/<source package>. A package already there is kept.
#
# usage: tools/fetch_third_party.sh [FOLDER]    (default: build/third_party)
#
# Needs dpkg-dev. Where apt knows no source packages yet, it adds a deb-src
# entry beside every deb entry and runs apt-get update, through sudo unless
# it runs as root.
set -euo pipefail
if [ $# -gt 0 ]; then
  case $1 in /*) top=$1 ;; *) top=$PWD/$1 ;; esac
else
  top=$(cd "$(dirname "$0")/.." && pwd)/build/third_party
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# One line per source package (as cmake/codec_libraries.cmake names them):
# its name and the file that shows it unpacked.
packages=(
  "flac CMakeLists.txt"
  "libogg CMakeLists.txt"
  "libvorbis CMakeLists.txt"
  "opus configure"
  "libopusenc configure"
  "lame configure"
  "libebur128 CMakeLists.txt"
)
wanted=()
for entry in "${packages[@]}"; do
  read -r name marker <<<"$entry"
  [ -f "$top/$name/$marker" ] || wanted+=("$name")
done
if [ ${#wanted[@]} -eq 0 ]; then
  echo "fetch_third_party: all sources are in $top"
  exit 0
fi

if ! command -v dpkg-source >/dev/null; then
  echo "fetch_third_party: apt-get source needs dpkg-source: apt-get install dpkg-dev" >&2
  exit 1
fi

if [ -z "$(apt-cache showsrc "${wanted[0]}" 2>/dev/null)" ]; then
  if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "== adding deb-src entries beside the deb ones"
    for list in /etc/apt/sources.list.d/*.sources; do
      case $list in *-src.sources | '/etc/apt/sources.list.d/*.sources') continue ;; esac
      sed 's/^Types: deb$/Types: deb-src/' "$list" | as_root tee "${list%.sources}-src.sources" >/dev/null
    done
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | as_root tee /etc/apt/sources.list.d/loopcut-deb-src.list >/dev/null
    fi
  fi
  as_root apt-get update
fi

echo "== fetching Debian's source packages: ${wanted[*]}"
scratch=$top/source
rm -rf "$scratch" && mkdir -p "$scratch"
# Downloaded first and unpacked one by one, so that one missing file does not
# stop the others; apt checks every file it fetches against the .dsc.
(cd "$scratch" && apt-get source --download-only "${wanted[@]}") || true
for name in "${wanted[@]}"; do
  dscs=("$scratch/${name}"_*.dsc)
  if [ ! -f "${dscs[0]}" ]; then
    echo "fetch_third_party: apt-get source fetched no $name" >&2
    exit 1
  fi
  dsc=${dscs[0]}
  if ! (cd "$scratch" && dpkg-source --no-check -x "$(basename "$dsc")" "$name.unpacked" >/dev/null 2>&1); then
    # Debian's archive has been seen to serve a source package's upstream
    # tarball but not its packaging; the upstream tarball is then used as it
    # is, checked against the checksum that the .dsc gives for it.
    orig=$(awk '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && $3 ~ /\.orig\.tar\./ {print $1, $3}' "$dsc")
    read -r sum file <<<"$orig"
    if [ -z "$orig" ] || [ ! -f "$scratch/$file" ] || [ "$(sha256sum <"$scratch/$file" | cut -d' ' -f1)" != "$sum" ]; then
      echo "fetch_third_party: cannot unpack $name: neither its source package nor its upstream tarball is whole" >&2
      exit 1
    fi
    echo "fetch_third_party: $name: Debian's packaging could not be fetched; using $file as the .dsc names it"
    rm -rf "$scratch/$name.unpacked" && mkdir "$scratch/$name.unpacked"
    tar -xf "$scratch/$file" -C "$scratch/$name.unpacked" --strip-components=1
  fi
  rm -rf "${top:?}/$name" && mv "$scratch/$name.unpacked" "$top/$name"
done
rm -rf "$scratch"
echo "fetch_third_party: sources in $top: ${wanted[*]}"
