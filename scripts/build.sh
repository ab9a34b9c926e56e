#!/usr/bin/env bash
# Configures and builds Ondrel into ./build (Ninja, RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
# A compiler cache, when the machine has one, makes rebuilds of other checkouts cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
# One job per processor, as far as memory allows: the heaviest file (the one that
# includes LibTorch) peaks at about 1.6 GB, most others below 1 GB.
default_jobs() {
  local processors available_kb by_memory
  processors="$(nproc 2>/dev/null || echo 2)"
  available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)"
  by_memory=$(( available_kb / (1200 * 1024) ))
  [ "$by_memory" -lt 1 ] && by_memory=1
  [ "$processors" -lt "$by_memory" ] && echo "$processors" || echo "$by_memory"
}
jobs="${ONDREL_BUILD_JOBS:-$(default_jobs)}"
echo "scripts/build.sh: building with $jobs parallel jobs"
cmake --build build --parallel "$jobs"
