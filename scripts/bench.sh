#!/usr/bin/env bash
# Builds and runs every benchmark under bench/ (speed and memory goals live
# here, never in the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
for bench in build/bin/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
