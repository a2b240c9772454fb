#!/usr/bin/env bash
# Fetches Debian's source packages of the codec libraries that the AArch64
# and Windows cross builds compile themselves (Debian ships none of them for
# those targets), each unpacked with Debian's patches into
# FOLDER/<source package>. A package already there is kept.
#
# usage: tools/fetch_third_party.sh [FOLDER]    (default: build/third_party)
#
# Needs dpkg-dev; root is not needed. The machine's apt configuration is left
# alone: its entries are read, each as a source (deb-src) entry, into a
# sources list and a state folder of this script's own in FOLDER's scratch
# folder, which apt-get update and apt-get source are pointed at.
set -euo pipefail
if [ $# -gt 0 ]; then
  case $1 in /*) top=$1 ;; *) top=$PWD/$1 ;; esac
else
  top=$(cd "$(dirname "$0")/.." && pwd)/build/third_party
fi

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

scratch=$top/source
rm -rf "$scratch" && mkdir -p "$scratch"

# Each of apt's binary (deb) entries as a source entry, in a file of the
# same name, apt's two formats each as it is written: one-line entries
# (sources.list, *.list) and deb822 stanzas (*.sources). Source entries of
# the machine's own would only repeat these.
apt_dir=$scratch/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
as_source_lines() { sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$1"; }
as_source_stanzas() {
  awk 'BEGIN { RS = ""; ORS = "" }
    { binary = 0; out = ""; n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^Types:/) {
          if (lines[i] ~ /[: ]deb( |$)/) binary = 1
          lines[i] = "Types: deb-src"
        }
        out = out lines[i] "\n"
      }
      if (binary) print out "\n" }' "$1"
}
# Where the machine's apt keeps its entries, as apt itself tells it.
eval "$(apt-config shell machine_list Dir::Etc::sourcelist/f machine_parts Dir::Etc::sourceparts/d)"
: >"$apt_dir/sources.list"
[ ! -f "$machine_list" ] || as_source_lines "$machine_list" >"$apt_dir/sources.list"
for list in "$machine_parts"*.list "$machine_parts"*.sources; do
  [ -f "$list" ] || continue
  case $list in
    *.list) as_source_lines "$list" ;;
    *) as_source_stanzas "$list" ;;
  esac >"$apt_dir/sources.list.d/${list##*/}"
done
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
# As root, apt downloads as its own user, _apt, as into its own folders.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$scratch" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
fi
echo "== reading Debian's source package lists (into $apt_dir)"
apt-get "${apt_options[@]}" update

echo "== fetching Debian's source packages: ${wanted[*]}"
# Downloaded first and unpacked one by one, so that one missing file does not
# stop the others; apt checks every file it fetches against the .dsc.
(cd "$scratch" && apt-get "${apt_options[@]}" source --download-only "${wanted[@]}") || true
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
