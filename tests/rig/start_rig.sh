#!/usr/bin/env bash
# Starts a private PulseAudio for the tests that need sound and prints the
# `export` lines that point clients at it (scripts/test.sh evals them).
#
# The server runs in user mode with its own runtime folder, its own HOME and
# its own configuration, so it never touches a desktop session or the user's
# files, and works as root in CI. It holds three null sinks:
#   rig_speakers  "Rig Speakers"                       the user's speakers (default sink)
#   rig_cable     "CABLE Input (Rig Virtual Cable)"    the virtual cable
#   rig_mic_feed  "Rig Microphone Feed"                what the fake microphone hears
# and a source rig_microphone "Rig Microphone" (default source) remapped from
# the feed's monitor. Only diagnostics go to stderr.
set -euo pipefail

RIG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-rig.XXXXXX")"
mkdir -p "$RIG_DIR/runtime" "$RIG_DIR/home" "$RIG_DIR/state"
chmod 700 "$RIG_DIR/runtime"
SOCKET="$RIG_DIR/runtime/native"

cat > "$RIG_DIR/rig.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$SOCKET
load-module module-null-sink sink_name=rig_speakers rate=48000 channels=2 sink_properties="device.description='Rig Speakers'"
load-module module-null-sink sink_name=rig_cable rate=48000 channels=2 sink_properties="device.description='CABLE Input (Rig Virtual Cable)'"
load-module module-null-sink sink_name=rig_mic_feed rate=48000 channels=1 sink_properties="device.description='Rig Microphone Feed'"
load-module module-remap-source source_name=rig_microphone master=rig_mic_feed.monitor source_properties="device.description='Rig Microphone'"
set-default-sink rig_speakers
set-default-source rig_microphone
PA

# Clients must never start a server of their own.
cat > "$RIG_DIR/client.conf" <<CONF
autospawn = no
CONF

(
  export HOME="$RIG_DIR/home" XDG_RUNTIME_DIR="$RIG_DIR/runtime" PULSE_RUNTIME_PATH="$RIG_DIR/runtime" \
         PULSE_STATE_PATH="$RIG_DIR/state" XDG_CONFIG_HOME="$RIG_DIR/home/.config"
  unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
  exec setsid pulseaudio --daemonize=no --system=false -n -F "$RIG_DIR/rig.pa" \
    --exit-idle-time=-1 --use-pid-file=no --disallow-module-loading=no --disable-shm=yes \
    --realtime=no --high-priority=no --log-target=file:"$RIG_DIR/pulseaudio.log" --log-level=notice \
    </dev/null >/dev/null 2>&1
) &
echo $! > "$RIG_DIR/pulseaudio.pid"

export PULSE_SERVER="unix:$SOCKET" PULSE_CLIENTCONFIG="$RIG_DIR/client.conf"
for _ in $(seq 1 100); do
  if pactl info >/dev/null 2>&1; then break; fi
  if ! kill -0 "$(cat "$RIG_DIR/pulseaudio.pid")" 2>/dev/null; then
    echo "start_rig: pulseaudio exited; log follows" >&2
    cat "$RIG_DIR/pulseaudio.log" >&2 || true
    exit 1
  fi
  sleep 0.1
done
if ! pactl list short sinks 2>/dev/null | grep -q rig_cable; then
  echo "start_rig: the rig's sinks did not appear; log follows" >&2
  cat "$RIG_DIR/pulseaudio.log" >&2 || true
  kill "$(cat "$RIG_DIR/pulseaudio.pid")" 2>/dev/null || true
  exit 1
fi
echo "start_rig: private PulseAudio ready at $SOCKET" >&2

cat <<OUT
export ONDREL_RIG_DIR='$RIG_DIR'
export PULSE_SERVER='unix:$SOCKET'
export PULSE_CLIENTCONFIG='$RIG_DIR/client.conf'
export ONDREL_RIG_SPEAKERS_SINK='rig_speakers'
export ONDREL_RIG_CABLE_SINK='rig_cable'
export ONDREL_RIG_MIC_FEED_SINK='rig_mic_feed'
export ONDREL_RIG_MIC_SOURCE='rig_microphone'
OUT
