#!/usr/bin/env bash
# Fetches and unpacks the sources of the Windows cross prefix into SRC:
#   fetch_prefix_sources.sh SRC [FOLDER_WITH_RELEASE_ARCHIVES]
# Debian's source packages for most; QCoro 0.8.0, espeak-ng 1.51 and Rubber Band
# 3.1.2 from their upstream release archives (Debian's mirror does not serve
# those three here), taken from FOLDER when it holds them, else downloaded.
set -euo pipefail
src="$1"
releases="${2:-}"
mkdir -p "$src"
src="$(realpath "$src")"
cd "$src"

DEBIAN_SOURCES=(qt6-base qt6-shadertools qt6-multimedia portaudio19 libsndfile fmtlib spdlog nlohmann-json3 googletest
                sphinxbase pocketsphinx)

# apt-get source needs the deb-src lines of the machine's own mirror, for this run only.
sources_list="$(mktemp -d)"
trap 'rm -rf "$sources_list"' EXIT
mkdir -p "$sources_list/sources.list.d" "$sources_list/lists/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$sources_list/sources.list.d/$(basename "$f")"
done
[ -f /etc/apt/sources.list ] && sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$sources_list/sources.list"
apt_options=(-o "Dir::Etc::sourcelist=$sources_list/sources.list" -o "Dir::Etc::sourceparts=$sources_list/sources.list.d"
             -o "Dir::State::Lists=$sources_list/lists")
apt-get "${apt_options[@]}" update -qq
for package in "${DEBIAN_SOURCES[@]}"; do
  [ -d "$package" ] && continue
  apt-get "${apt_options[@]}" source --download-only "$package"
  dpkg-source -x "$(ls -1 "${package}"_*.dsc | head -1)" "$package"
done
# Flite's Debian patches cannot be fetched here: its original archive is enough.
if [ ! -d flite-2.2 ]; then
  apt-get "${apt_options[@]}" source --download-only flite || true
  tar xzf flite_2.2.orig.tar.gz
fi

# name, archive, upstream address
UPSTREAM=(
  "qcoro qcoro-0.8.0.tar.xz https://github.com/danvratil/qcoro/archive/refs/tags/v0.8.0.tar.gz"
  "espeak-ng espeak-ng-1.51.tar.xz https://github.com/espeak-ng/espeak-ng/archive/refs/tags/1.51.tar.gz"
  "rubberband rubberband-3.1.2.tar.xz https://breakfastquay.com/files/releases/rubberband-3.1.2.tar.bz2"
)
for entry in "${UPSTREAM[@]}"; do
  read -r name archive address <<< "$entry"
  [ -d "$name" ] && continue
  mkdir -p "$name"
  if [ -n "$releases" ] && [ -f "$releases/$archive" ]; then
    tar -C "$name" --strip-components=1 -xf "$releases/$archive"
  else
    curl -fsSL "$address" -o "$name.download"
    tar -C "$name" --strip-components=1 -xf "$name.download"
    rm -f "$name.download"
  fi
done
echo "fetch_prefix_sources.sh: sources in $src"
