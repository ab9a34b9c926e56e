#!/usr/bin/env bash
# Sets up, builds and starts Ondrel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh
exec ./build/bin/ondrel "$@"
