#!/usr/bin/env bash
# Starts a private sound server for the tests that need sound and prints the
# `export` lines that point clients at it (scripts/test.sh evals them).
#
#   tests/rig/start_rig.sh              PulseAudio (the default)
#   tests/rig/start_rig.sh --pipewire   PipeWire with WirePlumber and its Pulse server
#
# Either server runs with its own runtime folder, its own HOME and its own
# configuration, so it never touches a desktop session or the user's files,
# and works as root in CI. Both hold the same three null sinks:
#   rig_speakers  "Rig Speakers"                       the user's speakers (default sink)
#   rig_cable     "CABLE Input (Rig Virtual Cable)"    the virtual cable
#   rig_mic_feed  "Rig Microphone Feed"                what the fake microphone hears
# and a source rig_microphone "Rig Microphone" (default source) remapped from
# the feed's monitor. Only diagnostics go to stderr.
set -euo pipefail

MODE=pulseaudio
case "${1:-}" in
  "") ;;
  --pulseaudio) MODE=pulseaudio ;;
  --pipewire) MODE=pipewire ;;
  *) echo "usage: start_rig.sh [--pulseaudio|--pipewire]" >&2; exit 2 ;;
esac

RIG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-rig.XXXXXX")"
mkdir -p "$RIG_DIR/runtime" "$RIG_DIR/home/.config" "$RIG_DIR/state"
chmod 700 "$RIG_DIR/runtime"
echo "$MODE" > "$RIG_DIR/mode"

# Clients must never start a server of their own.
cat > "$RIG_DIR/client.conf" <<CONF
autospawn = no
CONF

# Every process the rig starts is written here; stop_rig.sh ends them in reverse order.
started() { echo "$1 $2" >> "$RIG_DIR/pids"; }

fail() {
  echo "start_rig: $1; logs follow" >&2
  for log in "$RIG_DIR"/*.log; do [ -f "$log" ] && { echo "== $log" >&2; tail -n 30 "$log" >&2; }; done
  ONDREL_RIG_DIR="$RIG_DIR" "$(dirname "$0")/stop_rig.sh" || true
  exit 1
}

# Waits until the Pulse protocol answers at $PULSE_SERVER.
wait_for_pulse() {
  for _ in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then return 0; fi
    while read -r name pid; do
      kill -0 "$pid" 2>/dev/null || fail "$name exited"
    done < "$RIG_DIR/pids"
    sleep 0.05
  done
  fail "the sound server did not answer"
}

start_pulseaudio() {
  SOCKET="$RIG_DIR/runtime/native"
  cat > "$RIG_DIR/rig.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$SOCKET
PA
  (
    export HOME="$RIG_DIR/home" XDG_RUNTIME_DIR="$RIG_DIR/runtime" PULSE_RUNTIME_PATH="$RIG_DIR/runtime" \
           PULSE_STATE_PATH="$RIG_DIR/state" XDG_CONFIG_HOME="$RIG_DIR/home/.config"
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
    exec setsid pulseaudio --daemonize=no --system=false -n -F "$RIG_DIR/rig.pa" \
      --exit-idle-time=-1 --use-pid-file=no --disallow-module-loading=no --disable-shm=yes \
      --realtime=no --high-priority=no --log-target=file:"$RIG_DIR/pulseaudio.log" --log-level=notice \
      </dev/null >/dev/null 2>&1
  ) &
  started pulseaudio $!
}

start_pipewire() {
  SOCKET="$RIG_DIR/runtime/pulse/native"
  local wp_config="$RIG_DIR/home/.config/wireplumber"
  mkdir -p "$wp_config/main.lua.d"
  # The session manager with what a desktop has, minus the hardware and
  # Bluetooth monitors: there is no sound card, camera or system bus here.
  cat > "$wp_config/wireplumber.conf" <<'CONF'
context.properties = {
  log.level = 2
  wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.*       = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-session-manager }
]
wireplumber.components = [
  { name = libwireplumber-module-lua-scripting, type = module }
  { name = main.lua, type = config/lua }
  { name = policy.lua, type = config/lua }
]
CONF
  cat > "$wp_config/main.lua.d/51-ondrel-rig.lua" <<'CONF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
CONF
  (
    export HOME="$RIG_DIR/home" XDG_RUNTIME_DIR="$RIG_DIR/runtime" XDG_CONFIG_HOME="$RIG_DIR/home/.config" \
           XDG_STATE_HOME="$RIG_DIR/state" PIPEWIRE_RUNTIME_DIR="$RIG_DIR/runtime"
    unset PULSE_SERVER PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
    # A session bus of the rig's own: WirePlumber and the Pulse server expect one.
    dbus-daemon --session --address="unix:path=$RIG_DIR/runtime/bus" --nofork --nopidfile \
      >/dev/null 2>"$RIG_DIR/dbus.log" </dev/null &
    echo "dbus-daemon $!" >> "$RIG_DIR/pids"
    for _ in $(seq 1 100); do [ -S "$RIG_DIR/runtime/bus" ] && break; sleep 0.02; done
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$RIG_DIR/runtime/bus"
    setsid pipewire </dev/null >"$RIG_DIR/pipewire.log" 2>&1 &
    echo "pipewire $!" >> "$RIG_DIR/pids"
    for _ in $(seq 1 100); do [ -S "$RIG_DIR/runtime/pipewire-0" ] && break; sleep 0.02; done
    setsid wireplumber </dev/null >"$RIG_DIR/wireplumber.log" 2>&1 &
    echo "wireplumber $!" >> "$RIG_DIR/pids"
    setsid pipewire-pulse </dev/null >"$RIG_DIR/pipewire-pulse.log" 2>&1 &
    echo "pipewire-pulse $!" >> "$RIG_DIR/pids"
  )
}

case "$MODE" in
  pulseaudio) start_pulseaudio ;;
  pipewire) start_pipewire ;;
esac

export PULSE_SERVER="unix:$SOCKET" PULSE_CLIENTCONFIG="$RIG_DIR/client.conf"
wait_for_pulse

# The same endpoints on either server, loaded as modules so that tests can
# unload and load them again as a user's devices come and go.
rig_pactl() { pactl "$@" >/dev/null || fail "pactl $* failed"; }
rig_pactl load-module module-null-sink sink_name=rig_speakers rate=48000 channels=2 \
  "sink_properties=\"device.description='Rig Speakers'\""
rig_pactl load-module module-null-sink sink_name=rig_cable rate=48000 channels=2 \
  "sink_properties=\"device.description='CABLE Input (Rig Virtual Cable)'\""
rig_pactl load-module module-null-sink sink_name=rig_mic_feed rate=48000 channels=1 \
  "sink_properties=\"device.description='Rig Microphone Feed'\""
rig_pactl load-module module-remap-source source_name=rig_microphone master=rig_mic_feed.monitor \
  "source_properties=\"device.description='Rig Microphone'\""
rig_pactl set-default-sink rig_speakers
rig_pactl set-default-source rig_microphone

# Ready when the server lists what was loaded, under the names tests look for.
for _ in $(seq 1 100); do
  if [ "$(pactl get-default-sink 2>/dev/null)" = rig_speakers ] &&
     [ "$(pactl get-default-source 2>/dev/null)" = rig_microphone ] &&
     pactl list sinks 2>/dev/null | grep -q "Description: CABLE Input (Rig Virtual Cable)"; then
    ready=1
    break
  fi
  sleep 0.05
done
[ "${ready:-0}" = 1 ] || fail "the rig's sinks did not appear"
echo "start_rig: private $MODE ready at $SOCKET" >&2

cat <<OUT
export ONDREL_RIG_DIR='$RIG_DIR'
export ONDREL_RIG_SERVER='$MODE'
export PULSE_SERVER='unix:$SOCKET'
export PULSE_CLIENTCONFIG='$RIG_DIR/client.conf'
export ONDREL_RIG_SPEAKERS_SINK='rig_speakers'
export ONDREL_RIG_CABLE_SINK='rig_cable'
export ONDREL_RIG_MIC_FEED_SINK='rig_mic_feed'
export ONDREL_RIG_MIC_SOURCE='rig_microphone'
OUT
