#!/usr/bin/env bash
# The Windows pass of scripts/test.sh: provides the toolchain, cross-builds,
# and runs the cross-built unit tests under Wine, then the end-to-end test of
# Ondrel.exe in the sound rig. What this machine cannot provide (no cross
# prefix archive and no way to build one, no Wine) is said and skipped: it
# never fails the run; a build or test that fails does.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root="$(pwd)"
started=$(date +%s)
bash scripts/windows/toolchain.sh
case $? in
  0) ;;
  3) echo "scripts/test.sh: the Windows pass is skipped: no cross toolchain can be provided here"; exit 0 ;;
  *) echo "scripts/test.sh: the Windows toolchain could not be installed" >&2; exit 1 ;;
esac
bash scripts/windows/build.sh || exit 1
echo "scripts/test.sh: Windows cross build ready after $(( $(date +%s) - started )) s"
status=0
bash scripts/windows/test.sh || status=$?
[ "$status" = 3 ] && { echo "scripts/test.sh: the Windows tests are skipped (see above)"; status=0; }
if [ -x "$root/tests/windows/end_to_end.sh" ]; then
  bash "$root/tests/windows/end_to_end.sh" || status=1
fi
echo "scripts/test.sh: the Windows pass took $(( $(date +%s) - started )) s"
exit "$status"
