#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need sound run against a
# private PulseAudio started by the audio test rig, which is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/bootstrap.sh
bash scripts/build.sh

# A rig that cannot start stops the run here with the reason, instead of a
# suite whose sound tests quietly skip.
rig_started=0
if ! rig_exports="$(tests/rig/start_rig.sh)"; then
  echo "scripts/test.sh: the sound test rig could not start (see the messages above); no tests were run." >&2
  exit 1
fi
# shellcheck disable=SC1090
eval "$rig_exports"
rig_started=1
cleanup() {
  # Absolute path: the tests run from build/, and the trap fires there.
  if [ "$rig_started" = 1 ] && [ -x "$root/tests/rig/stop_rig.sh" ]; then "$root/tests/rig/stop_rig.sh" || true; fi
}
trap cleanup EXIT

cd build
ctest --output-on-failure --timeout 900 -j "${ONDREL_TEST_JOBS:-2}" "$@"
