#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need sound run against a
# private PulseAudio started by the audio test rig, which is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/bootstrap.sh
bash scripts/build.sh

rig_started=0
if [ -x tests/rig/start_rig.sh ]; then
  # shellcheck disable=SC1090
  eval "$(tests/rig/start_rig.sh)"
  rig_started=1
fi
cleanup() {
  # Absolute path: the tests run from build/, and the trap fires there.
  if [ "$rig_started" = 1 ] && [ -x "$root/tests/rig/stop_rig.sh" ]; then "$root/tests/rig/stop_rig.sh" || true; fi
}
trap cleanup EXIT

cd build
ctest --output-on-failure --timeout 900 -j "${ONDREL_TEST_JOBS:-2}" "$@"
