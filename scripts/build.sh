#!/usr/bin/env bash
# Configures and builds Ondrel into ./build (Ninja, RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Two jobs keep memory in check on small machines; LibTorch headers are heavy.
cmake --build build --parallel "${ONDREL_BUILD_JOBS:-2}"
