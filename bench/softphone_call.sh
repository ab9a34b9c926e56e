#!/usr/bin/env bash
# A call as a meeting program hears Ondrel: two baresip softphones on
# 127.0.0.1 in the private sound rig. Agent A takes the virtual cable's monitor
# as its microphone, agent B answers by itself and records what it receives.
# Ondrel runs installed in a folder of its own under its own Xvfb, speaks on
# the rig's speakers and into the cable with the rig microphone mixed in; a
# keyed signal plays into the rig microphone the whole time while three
# sentences are typed into the window. The far end's recording is then
# analysed (bench/softphone_call_analysis.py): the speech of each sentence,
# what the recogniser makes of it, and the microphone before, during and after
# each sentence (missing time, longest gap, delay jumps, delay change).
#
# The rig microphone and the cable's monitor are recorded beside the call and
# analysed the same way, so what the microphone feed, Ondrel and the call
# (jitter buffer, codec) each do are told apart: the microphone against the
# keyed signal, the cable against the microphone as recorded, the far end
# against the keyed signal.
#
#   bench/softphone_call.sh [--pipewire] [--codec L16|opus] [--loopback] [--nice N] [--keep DIR]
#
# --codec     the call's codec: L16 (48 kHz, lossless; the default) or opus (128 kbit/s)
# --loopback  no Ondrel: the sound server's own loopback carries the microphone into
#             the cable (nothing is spoken); what the call does to a clean flow
# --nice N    run Ondrel at niceness N (negative needs root): does the flow follow CPU contention?
# --keep      copy the recordings, the logs and a screenshot to DIR
# Needs a build (scripts/build.sh), baresip, Xvfb, xdotool and NumPy for /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE="$PWD"

RIG_ARG=""
CODEC=L16
KEEP=""
LOOPBACK=0
NICENESS=0
while [ $# -gt 0 ]; do
  case "$1" in
    --pipewire) RIG_ARG=--pipewire ;;
    --codec) CODEC="$2"; shift ;;
    --keep) KEEP="$2"; shift ;;
    --loopback) LOOPBACK=1 ;;
    --nice) NICENESS="$2"; shift ;;
    *) echo "usage: bench/softphone_call.sh [--pipewire] [--codec L16|opus] [--loopback] [--nice N] [--keep DIR]" >&2; exit 2 ;;
  esac
  shift
done
case "$CODEC" in
  L16) CODEC_SDP="L16/48000/2" ;;
  opus) CODEC_SDP="opus/48000/1" ;;
  *) echo "softphone_call: unknown codec $CODEC (L16 or opus)" >&2; exit 2 ;;
esac

for tool in baresip Xvfb xdotool pactl paplay parec; do
  command -v "$tool" >/dev/null || { echo "softphone_call: $tool is not installed" >&2; exit 1; }
done
/usr/bin/python3 -c 'import numpy' 2>/dev/null || { echo "softphone_call: NumPy for /usr/bin/python3 is missing" >&2; exit 1; }
[ -x build/bin/ondrel ] || { echo "softphone_call: build/bin/ondrel is missing; run scripts/build.sh" >&2; exit 1; }
ANALYSE="$SOURCE/bench/softphone_call_analysis.py"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/ondrel-call.XXXXXX")"
PIDS=()
MODULES=()
RIG_STARTED=0
cleanup() {
  local pid module
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid="${PIDS[$i]}"
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [ "$RIG_STARTED" = 1 ]; then
    for module in "${MODULES[@]}"; do pactl unload-module "$module" 2>/dev/null || true; done
    tests/rig/stop_rig.sh >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
step() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
# Waits up to $2 seconds for the text $3 in the file $1.
wait_for_text() {
  for _ in $(seq 1 $(($2 * 10))); do
    grep -aq -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "softphone_call: no '$3' in $1 after $2 s; it ends:" >&2
  tail -n 20 "$1" >&2 || true
  return 1
}
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

step "starting the sound rig ${RIG_ARG:-(PulseAudio)}"
eval "$(tests/rig/start_rig.sh $RIG_ARG)"
RIG_STARTED=1
# The far end's loudspeaker, and a far-end microphone that stays silent.
MODULES+=("$(pactl load-module module-null-sink sink_name=call_far_end rate=48000 channels=1 \
  sink_properties=device.description=CallFarEnd)")
MODULES+=("$(pactl load-module module-null-sink sink_name=call_far_quiet rate=48000 channels=1 \
  sink_properties=device.description=CallFarQuiet)")

step "installing Ondrel into $WORK/prefix"
cmake --install build --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1 || { tail "$WORK/install.log" >&2; exit 1; }
mkdir -p "$WORK/home" "$WORK/xdg/config/ondrel" "$WORK/xdg/state" "$WORK/xdg/data"
# The rig's speakers, its cable and its microphone, mixed into the call.
cat >"$WORK/xdg/config/ondrel/settings.json" <<JSON
{
  "enable_audio_monitoring": true,
  "monitor_device_name": "Rig Speakers",
  "virtual_microphone_device_name": "CABLE Input (Rig Virtual Cable)",
  "mic_mixing_enabled": true,
  "mic_input_device_name": "Rig Microphone",
  "mic_volume": 1.0
}
JSON

step "starting Xvfb"
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
exec 3>&-
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "softphone_call: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$WORK/display")"

# The keyed signal in the microphone, long enough for the whole call.
/usr/bin/python3 "$ANALYSE" keyed "$WORK/keyed.wav" 90
step "playing the keyed signal into the rig microphone"
paplay -d "$ONDREL_RIG_MIC_FEED_SINK" "$WORK/keyed.wav" &
PIDS+=($!)

if [ "$LOOPBACK" = 1 ]; then
  step "the sound server's loopback: microphone into the cable"
  MODULES+=("$(pactl load-module module-loopback source="$ONDREL_RIG_MIC_SOURCE" sink="$ONDREL_RIG_CABLE_SINK")")
else
  step "starting Ondrel"
  HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/xdg/config" XDG_STATE_HOME="$WORK/xdg/state" \
    XDG_DATA_HOME="$WORK/xdg/data" QT_QPA_PLATFORM=xcb \
    nice -n "$NICENESS" "$WORK/prefix/bin/ondrel" >"$WORK/ondrel.out" 2>&1 &
  PIDS+=($!)
  wait_for_text "$WORK/ondrel.out" 60 "initialized successfully"
fi

step "calling B from A ($CODEC)"
PORT_A="$(free_port)"
PORT_B="$(free_port)"
write_agent() {  # folder port source player
  mkdir -p "$1/recordings"
  cat >"$1/config" <<CONF
poll_method epoll
sip_listen 127.0.0.1:$2
audio_source pulse,$3
audio_player pulse,$4
audio_alert pulse,$4
audio_buffer 20-160
ausrc_srate 48000
auplay_srate 48000
ausrc_channels 1
auplay_channels 1
module_path /usr/lib/baresip/modules
module l16.so
module opus.so
module pulse.so
module_tmp account.so
module_app menu.so
opus_bitrate 128000
opus_stereo no
opus_sprop_stereo no
snd_path $1/recordings
CONF
}
write_agent "$WORK/a" "$PORT_A" "${ONDREL_RIG_CABLE_SINK}.monitor" call_far_end
write_agent "$WORK/b" "$PORT_B" call_far_quiet.monitor call_far_end
echo "module sndfile.so" >>"$WORK/b/config"  # B keeps what it receives
echo "<sip:a@127.0.0.1:$PORT_A>;regint=0;audio_codecs=$CODEC_SDP" >"$WORK/a/accounts"
echo "<sip:b@127.0.0.1:$PORT_B>;regint=0;answermode=auto;audio_codecs=$CODEC_SDP" >"$WORK/b/accounts"
baresip -f "$WORK/b" >"$WORK/b.log" 2>&1 </dev/null &
PID_B=$!
PIDS+=($PID_B)
wait_for_text "$WORK/b.log" 10 "baresip is ready"
baresip -f "$WORK/a" -e "/dial sip:b@127.0.0.1:$PORT_B" >"$WORK/a.log" 2>&1 </dev/null &
PID_A=$!
PIDS+=($PID_A)
wait_for_text "$WORK/b.log" 15 "Call established"
wait_for_text "$WORK/a.log" 15 "Call established"
grep -a "Set audio encoder" "$WORK/a.log" | head -n 1 >&2
# What the cable carries, on the sound server's side of the call.
parec -d "${ONDREL_RIG_CABLE_SINK}.monitor" --rate=48000 --channels=1 --format=s16le --file-format=wav \
  "$WORK/cable.wav" &
PID_CABLE=$!
PIDS+=($PID_CABLE)
parec -d "$ONDREL_RIG_MIC_SOURCE" --rate=48000 --channels=1 --format=s16le --file-format=wav "$WORK/mic.wav" &
PID_MIC=$!
PIDS+=($PID_MIC)

SENTENCES=(
  "Good morning everyone, thanks for joining the call."
  "I will type my answers today, my voice is not working."
  "Let us begin with the plan for the next release."
)
printf '%s\n' "${SENTENCES[@]}" >"$WORK/sentences.txt"
sleep 4  # microphone alone before the first sentence
if [ "$LOOPBACK" = 1 ]; then
  sleep 24
else
  WINDOW="$(xdotool search --sync --onlyvisible --name Ondrel | head -n 1)"
  for sentence in "${SENTENCES[@]}"; do
    step "typing: $sentence"
    xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
    xdotool type --delay 15 "$sentence"
    xdotool key Return
    sleep 8
  done
  command -v import >/dev/null && import -window root "$WORK/window.png" 2>/dev/null || true
fi
sleep 2
kill -INT "$PID_CABLE" "$PID_MIC" 2>/dev/null || true
LOAD="$(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) processors"

step "hanging up"
kill -INT "$PID_A" 2>/dev/null || true
wait_for_text "$WORK/b.log" 10 "terminated" || true
kill -INT "$PID_B" 2>/dev/null || true
for _ in $(seq 1 50); do kill -0 "$PID_B" 2>/dev/null || break; sleep 0.1; done

RECORDING="$(ls "$WORK"/b/recordings/*-dec.wav 2>/dev/null | head -n 1)"
[ -n "$RECORDING" ] || { echo "softphone_call: B recorded nothing" >&2; exit 1; }

step "analysing what B heard"
mkdir -p "$WORK/speech"
/usr/bin/python3 "$ANALYSE" speech "$RECORDING" "$WORK/speech"
TRANSCRIBE_ARGS=()
if [ "$LOOPBACK" = 0 ] && ls "$WORK"/speech/sentence_*.wav >/dev/null 2>&1 &&
  "$WORK/prefix/bin/ondrel-transcribe" $(ls "$WORK"/speech/sentence_*.wav | sort -V) \
    >"$WORK/transcript.txt" 2>"$WORK/transcribe.log"; then
  TRANSCRIBE_ARGS=(--transcript "$WORK/transcript.txt" --sentences "$WORK/sentences.txt")
fi
WHAT="Ondrel"
[ "$LOOPBACK" = 1 ] && WHAT="the server's loopback (no Ondrel)"
[ "$NICENESS" != 0 ] && WHAT="$WHAT at niceness $NICENESS"
echo "== softphone call: ${ONDREL_RIG_SERVER} rig, codec $CODEC, microphone through $WHAT"
echo "load during the call: $LOAD"
echo "-- what the far end (B) received"
/usr/bin/python3 "$ANALYSE" analyse "$RECORDING" "$WORK/keyed.wav" "${TRANSCRIBE_ARGS[@]}" || true
echo "-- the rig microphone as the sound server delivered it (against the keyed signal)"
/usr/bin/python3 "$ANALYSE" analyse "$WORK/mic.wav" "$WORK/keyed.wav" || true
echo "-- what the cable carried (its monitor, against the microphone as recorded)"
/usr/bin/python3 "$ANALYSE" analyse "$WORK/cable.wav" "$WORK/mic.wav" || true
grep -ahE "underflow|trimmed|virtual microphone failed|Failed" "$WORK/xdg/state/ondrel/"*.log 2>/dev/null | tail -n 5 || true

if [ -n "$KEEP" ]; then
  mkdir -p "$KEEP"
  cp "$RECORDING" "$KEEP/far_end.wav"
  cp -r "$WORK/keyed.wav" "$WORK/cable.wav" "$WORK/mic.wav" "$WORK/speech" "$WORK/sentences.txt" "$WORK"/*.log "$KEEP/" 2>/dev/null || true
  cp "$WORK/ondrel.out" "$KEEP/" 2>/dev/null || true
  cp "$WORK/transcript.txt" "$WORK/window.png" "$KEEP/" 2>/dev/null || true
  cp -r "$WORK/xdg/state/ondrel" "$KEEP/ondrel-logs" 2>/dev/null || true
fi
