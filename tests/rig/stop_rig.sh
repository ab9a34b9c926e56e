#!/usr/bin/env bash
# Stops the private PulseAudio started by start_rig.sh and removes its folder.
set -uo pipefail
RIG_DIR="${ONDREL_RIG_DIR:-}"
if [ -z "$RIG_DIR" ] || [ ! -d "$RIG_DIR" ]; then exit 0; fi
if [ -f "$RIG_DIR/pulseaudio.pid" ]; then
  pid="$(cat "$RIG_DIR/pulseaudio.pid")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
fi
case "$RIG_DIR" in
  */ondrel-rig.*) rm -rf "$RIG_DIR" ;;
esac
