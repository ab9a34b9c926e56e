#!/usr/bin/env bash
# Stops every process start_rig.sh started (the sound server, and for PipeWire
# its session manager, Pulse server and session bus) and removes its folder.
set -uo pipefail
RIG_DIR="${ONDREL_RIG_DIR:-}"
if [ -z "$RIG_DIR" ] || [ ! -d "$RIG_DIR" ]; then exit 0; fi
if [ -f "$RIG_DIR/pids" ]; then
  # Clients of the server first, the bus last.
  pids="$(awk '{print $2}' "$RIG_DIR/pids" | tac)"
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
fi
case "$RIG_DIR" in
  */ondrel-rig.*) rm -rf "$RIG_DIR" ;;
esac
