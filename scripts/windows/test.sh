#!/usr/bin/env bash
# Runs the cross-built tests (scripts/windows/build.sh) under Wine through ctest.
#   bash scripts/windows/test.sh              # every unit test
#   bash scripts/windows/test.sh -R Regex     # ctest's own options pass through
# The Wine prefix is private to the build (build-windows/wine), its server is
# kept running for the whole pass (each test process would otherwise pay about
# 2.6 s to start one) and stopped at the end.
# Exit status 3: Wine or the cross build is not there (nothing was run).
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"
build="$root/build-windows"
prefix="${ONDREL_MINGW_PREFIX:-/opt/ondrel-mingw64}"
if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
  echo "scripts/windows/test.sh: Wine is not installed (scripts/windows/toolchain.sh installs it)" >&2
  exit 3
fi
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "scripts/windows/test.sh: no cross build in $build (scripts/windows/build.sh makes it)" >&2
  exit 3
fi
# shellcheck source=scripts/windows/wine_env.sh
source "$root/scripts/windows/wine_env.sh"
ondrel_wine_start "$build" "$prefix"
trap ondrel_wine_stop EXIT
# The speech engine's data: Debian's own copy (the portable folder carries one in _internal/).
export ESPEAK_DATA_PATH="${ESPEAK_DATA_PATH:-$(ondrel_wine_path /usr/lib/x86_64-linux-gnu)}"

cd "$build"
# Rig and X11 tests need the Linux sound server and X tools from inside the
# tests: they run on Linux. What runs here is the unit tests.
ctest --output-on-failure --timeout 300 -j "${ONDREL_TEST_JOBS:-2}" -L unit "$@"
