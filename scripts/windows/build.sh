#!/usr/bin/env bash
# Cross-builds Ondrel for 64-bit Windows into ./build-windows: the program, its
# tools and its tests (run them with scripts/windows/test.sh).
#   bash scripts/windows/build.sh [cmake --build options, e.g. --target ondrel]
# ONDREL_BUILD_JOBS sets the parallel jobs (default: as scripts/build.sh picks them).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
prefix="${ONDREL_MINGW_PREFIX:-/opt/ondrel-mingw64}"
if [ ! -f "$prefix/.ondrel-prefix-stamp" ] && [ ! -d "$prefix/qt6" ]; then
  echo "scripts/windows/build.sh: no cross prefix in $prefix; run scripts/windows/toolchain.sh first" >&2
  exit 3
fi
# Precompiled headers are cached only when the cache may overlook their time stamps.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DONDREL_MINGW_PREFIX="$prefix" "${launcher[@]}" >/dev/null
processors="$(nproc 2>/dev/null || echo 2)"
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)"
by_memory=$(( available_kb / (1200 * 1024) ))
[ "$by_memory" -lt 1 ] && by_memory=1
jobs="${ONDREL_BUILD_JOBS:-$(( processors < by_memory ? processors : by_memory ))}"
echo "scripts/windows/build.sh: building with $jobs parallel jobs"
cmake --build build-windows --parallel "$jobs" "$@"
