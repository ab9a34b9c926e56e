#!/usr/bin/env bash
# Builds the Debian package (build/package/ondrel_<version>_<arch>.deb) from the
# same install rules as `cmake --install`. Install it with
#   sudo apt-get install ./build/package/ondrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
# Only what the package holds is built (the tests are most of a full build).
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
processors="$(nproc 2>/dev/null || echo 2)"
available_kb="$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)"
by_memory=$(( available_kb / (1200 * 1024) ))
[ "$by_memory" -lt 1 ] && by_memory=1
cmake --build build --parallel "${ONDREL_BUILD_JOBS:-$(( processors < by_memory ? processors : by_memory ))}" \
  --target ondrel_package_contents
cpack --config build/CPackConfig.cmake -G DEB -B build/package
ls -1 build/package/ondrel_*.deb
