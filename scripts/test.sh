#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need sound run against a
# private PulseAudio started by the audio test rig; then the tests about devices
# and the virtual cable run again against a private PipeWire. Each rig is stopped
# when its pass ends.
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
status=0
# Half the processors (two to six): the sound tests take turns on the rig
# anyway, and the rest must not starve them of processor time.
test_jobs=$(( $(nproc 2>/dev/null || echo 2) / 2 ))
[ "$test_jobs" -lt 2 ] && test_jobs=2
[ "$test_jobs" -gt 6 ] && test_jobs=6
ctest --output-on-failure --timeout 900 -j "${ONDREL_TEST_JOBS:-$test_jobs}" "$@" || status=$?

# Debian's desktop runs PipeWire with its Pulse server, whose session manager
# moves and names streams its own way: the tests about devices and the cable
# run once more against it (about two minutes). ONDREL_PIPEWIRE_PASS=0 skips them.
PIPEWIRE_TESTS='SoundRig\.|AudioCoordinatorRigTest\.|DeviceResilienceRigTest\.|SoundServerMonitorRigTest\.|PulseVirtualCableRigTest\.|CableStreamRigTest\.|CableUnloadedRigTest\.|CableHotplugDesktopTest\.|MicThroughSpeechRigTest\.'
if [ "${ONDREL_PIPEWIRE_PASS:-1}" != 0 ]; then
  "$root/tests/rig/stop_rig.sh" || true
  rig_started=0
  if ! rig_exports="$("$root/tests/rig/start_rig.sh" --pipewire)"; then
    echo "scripts/test.sh: the PipeWire sound rig could not start (see the messages above)." >&2
    exit 1
  fi
  # shellcheck disable=SC1090
  eval "$rig_exports"
  rig_started=1
  echo "scripts/test.sh: the device and cable tests again, on PipeWire"
  # A test that fails here runs once more before it counts: the rig's PipeWire,
  # driven by null sinks without a clock of their own, now and then stretches
  # a stream by a few per cent or leaves a gap at its start when the machine is
  # busy (seen in about one pass in three here, each time in another test, and
  # never twice in a row). A fault of the program fails both runs.
  ctest --output-on-failure --timeout 900 -j 1 --repeat until-pass:2 -R "$PIPEWIRE_TESTS" || status=$?
fi

# The Windows build, cross-compiled and tested under Wine (scripts/windows/).
# Off unless ONDREL_WINDOWS_PASS=1: its cross build alone takes longer on a
# 2-core machine than CI's run has left. scripts/windows/test.sh runs it by hand.
if [ "${ONDREL_WINDOWS_PASS:-0}" = 1 ]; then
  "$root/tests/rig/stop_rig.sh" || true
  rig_started=0
  bash "$root/scripts/windows/pass.sh" || status=$?
fi
exit "$status"
