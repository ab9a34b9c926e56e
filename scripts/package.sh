#!/usr/bin/env bash
# Builds the Debian package (build/package/ondrel_<version>_<arch>.deb) from the
# same install rules as `cmake --install`. Install it with
#   sudo apt-get install ./build/package/ondrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
bash scripts/build.sh
cpack --config build/CPackConfig.cmake -G DEB -B build/package
ls -1 build/package/ondrel_*.deb
