#!/usr/bin/env bash
# Ondrel.exe end to end under Wine: the portable folder (scripts/windows/package.sh)
# starts on an X server of its own (Xvfb) with the sound rig's PulseAudio behind
# Wine's WASAPI. On first start it finds the rig's "CABLE Input (Rig Virtual
# Cable)" as the VB-Cable it should use (the registry says VB-Cable is installed,
# as its installer leaves it); a sentence typed into the window and sent with
# Enter is heard on the speakers and on the cable; after a restart the settings
# in the portable folder still name the cable. Screenshots and logs are kept in
# build-windows/end_to_end/.
# Exit status: 0 passed, 1 failed, 3 could not run here (no Wine, Xvfb or build).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root="$(pwd)"
build="$root/build-windows"
prefix="${ONDREL_MINGW_PREFIX:-/opt/ondrel-mingw64}"
out="$build/end_to_end"
sentence="Hello from Windows, this is Ondrel speaking."
for tool in wine Xvfb xdotool parec sox import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "end_to_end: $tool is not installed; skipped"; exit 3; }
done
package="$(ls -d "$build"/package/Ondrel-*-windows-x64 2>/dev/null | head -1)"
if [ -z "$package" ] || [ ! -f "$package/Ondrel.exe" ]; then
  echo "end_to_end: no portable folder (bash scripts/windows/package.sh makes it); skipped"
  exit 3
fi
rm -rf "$out"
mkdir -p "$out"
# A fresh copy: the first start must find no settings.
app="$out/Ondrel"
cp -r "$package" "$app"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  ondrel_wine_stop
  [ -n "${ONDREL_RIG_DIR:-}" ] && "$root/tests/rig/stop_rig.sh" >/dev/null 2>&1
}
trap cleanup EXIT
fail() { echo "end_to_end: FAILED: $*" >&2; exit 1; }

rig_exports="$("$root/tests/rig/start_rig.sh")" || { echo "end_to_end: the sound rig could not start; skipped"; exit 3; }
eval "$rig_exports"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$out/display" 2> "$out/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$out/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$out/display")"

# shellcheck source=scripts/windows/wine_env.sh
source "$root/scripts/windows/wine_env.sh"
ONDREL_WINEPREFIX="$out/wine" ondrel_wine_start "$build" "$prefix"
# Wine's sound goes to the rig's server; the program's own libraries are not on its path.
unset WINEPATH QT_PLUGIN_PATH
wine reg add 'HKLM\SOFTWARE\VB-Audio\CABLE' /v Version /d 1.0 /f >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/Program Files/VB/CABLE"
: > "$WINEPREFIX/drive_c/Program Files/VB/CABLE/vbaudio_cable64.sys"
# A crash leaves Wine's own report (modules and stack) in the program's output,
# instead of a dialog on the X server.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
[ -n "${ONDREL_E2E_WINEDEBUG:-}" ] && export WINEDEBUG="$ONDREL_E2E_WINEDEBUG"

record() {  # record SINK FILE: the sink's monitor as raw 16-bit mono, until killed
  parec --device="$1.monitor" --format=s16le --rate=48000 --channels=1 > "$2" &
  pids+=($!)
}
loudness() { sox -t raw -r 48000 -e signed -b 16 -c 1 "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }
start_ondrel() {
  (cd "$app" && wine ./Ondrel.exe > "$out/ondrel-$1.out" 2>&1) &
  pids+=($!)
  for _ in $(seq 120); do
    window="$(xdotool search --onlyvisible --name '^Ondrel - ' 2>/dev/null | head -1)"
    [ -n "$window" ] && return 0
    sleep 0.5
  done
  return 1
}
stop_ondrel() {
  wine taskkill /IM Ondrel.exe >/dev/null 2>&1
  for _ in $(seq 40); do xdotool search --name '^Ondrel - ' >/dev/null 2>&1 || return 0; sleep 0.5; done
  wine taskkill /F /IM Ondrel.exe >/dev/null 2>&1
}

started=$(date +%s)
start_ondrel first || fail "the window did not show within 60 s (see $out/ondrel-first.out)"
echo "end_to_end: the window showed after $(( $(date +%s) - started )) s"
sleep 3  # start-up finishes (services, the voice) after the window shows
import -window root "$out/window.png"
settings="$app/config/settings.json"
[ -f "$settings" ] || fail "no settings were written in the portable folder ($settings)"
grep -q '"virtual_microphone_device_name": *"CABLE Input (Rig Virtual Cable)"' "$settings" ||
  fail "the cable was not set up on first start: $(grep virtual_microphone_device "$settings")"

record rig_speakers "$out/speakers.raw"
record rig_cable "$out/cable.raw"
sleep 1
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
xdotool type --delay 40 "$sentence"
xdotool key Return
sleep 2
import -window root "$out/typed.png"
heard=0
for _ in $(seq 60); do
  sleep 1
  speakers="$(loudness "$out/speakers.raw")"
  cable="$(loudness "$out/cable.raw")"
  if awk -v s="${speakers:-0}" -v c="${cable:-0}" 'BEGIN { exit !(s > 0.01 && c > 0.01) }'; then heard=1; break; fi
done
[ "$heard" = 1 ] || fail "the sentence was not heard on both outputs (speakers RMS ${speakers:-0}, cable RMS ${cable:-0})"
echo "end_to_end: heard on the speakers (RMS $speakers) and on the cable (RMS $cable)"

stop_ondrel
cp "$settings" "$out/settings-after-first.json"
start_ondrel second || fail "the window did not show again after the restart"
sleep 3
grep -q '"virtual_microphone_device_name": *"CABLE Input (Rig Virtual Cable)"' "$settings" ||
  fail "the settings lost the cable across the restart"
grep -q "already configured, skipping auto-detection" "$app/logs/ondrel.log" ||
  fail "the second start did not read the kept settings (see $app/logs/ondrel.log)"
import -window root "$out/restarted.png"
stop_ondrel
echo "end_to_end: passed in $(( $(date +%s) - started )) s; screenshots in $out"
