#!/usr/bin/env bash
# Provides everything the Windows build needs on a Debian 12 machine: the host
# packages (mingw-w64, Wine, the build tools) and the cross prefix with the
# libraries Ondrel links, built for x86_64-w64-mingw32.
#
#   bash scripts/windows/toolchain.sh                 # unpack the built prefix when it is there, else build it
#   bash scripts/windows/toolchain.sh --from-sources  # always build the prefix from sources
#
# ONDREL_WINDOWS_TOOLCHAIN_DIR  folder with ondrel-mingw64-prefix.tar.zst (default: ../shared/windows-toolchain
#                               beside the checkout)
# ONDREL_MINGW_PREFIX           where the prefix goes (default /opt/ondrel-mingw64)
# ONDREL_WINDOWS_SOURCES        where the sources are fetched and built when building (default build-windows-prefix/)
# Exit status 3: no prefix could be provided here (no archive, and building was not possible).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
toolchain_dir="${ONDREL_WINDOWS_TOOLCHAIN_DIR:-$root/../shared/windows-toolchain}"
prefix="${ONDREL_MINGW_PREFIX:-/opt/ondrel-mingw64}"
archive="$toolchain_dir/ondrel-mingw64-prefix.tar.zst"
# The archive's text files (pkg-config, CMake package files) name this folder.
archive_prefix=/opt/ondrel-mingw64
from_sources=0
[ "${1:-}" = --from-sources ] && from_sources=1

HOST_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev mingw-w64-tools
  binutils-mingw-w64-x86-64
  # running the cross-built programs and tests; Wine's own fonts for its dialogs
  wine64 wine fonts-wine
  # unpacking the prefix, and the Windows archive
  zstd zip
  # Qt's host tools (moc, rcc, uic) serve the cross build too
  qt6-base-dev-tools cmake ninja-build pkg-config
)
SOURCE_BUILD_PACKAGES=(
  autoconf automake autoconf-archive libtool meson bison perl bc dpkg-dev qt6-base-dev qt6-shadertools-dev
)

install_packages() {
  local missing=() sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "toolchain.sh: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# The stamp names the archive it came from, so a newer archive replaces the prefix.
archive_stamp() { stat -c '%s %Y' "$archive"; }

unpack_prefix() {
  local stamp="$prefix/.ondrel-prefix-stamp" parent
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(archive_stamp)" ]; then
    echo "toolchain.sh: the cross prefix in $prefix is up to date"
    return 0
  fi
  echo "toolchain.sh: unpacking $archive into $prefix"
  parent="$(dirname "$prefix")"
  mkdir -p "$parent"
  local staging
  staging="$(mktemp -d "$parent/.ondrel-prefix.XXXXXX")"
  tar -C "$staging" --zstd -xf "$archive"
  local unpacked
  unpacked="$staging/$(basename "$archive_prefix")"
  [ -d "$unpacked" ] || { echo "toolchain.sh: $archive does not hold $(basename "$archive_prefix")/" >&2; exit 1; }
  if [ "$prefix" != "$archive_prefix" ]; then
    # Text files name the folder the archive was made for: point them here.
    grep -rlI --null -F "$archive_prefix" "$unpacked" | xargs -0 -r sed -i "s#$archive_prefix#$prefix#g"
  fi
  archive_stamp > "$unpacked/.ondrel-prefix-stamp"
  rm -rf "$prefix"
  mv "$unpacked" "$prefix"
  rm -rf "$staging"
}

started=$(date +%s)
install_packages "${HOST_PACKAGES[@]}"
if [ "$from_sources" = 0 ] && [ -f "$archive" ]; then
  unpack_prefix
else
  [ "$from_sources" = 0 ] && echo "toolchain.sh: no $archive; building the prefix from sources"
  install_packages "${SOURCE_BUILD_PACKAGES[@]}"
  sources="${ONDREL_WINDOWS_SOURCES:-$root/build-windows-prefix}"
  if ! bash "$root/scripts/windows/fetch_prefix_sources.sh" "$sources/src" "$toolchain_dir/sources"; then
    echo "toolchain.sh: the sources of the cross prefix could not be fetched here" >&2
    exit 3
  fi
  bash "$root/scripts/windows/build_prefix.sh" "$sources/src" "$sources/work" "$prefix"
fi
echo "toolchain.sh: done in $(( $(date +%s) - started )) s; prefix $prefix"
