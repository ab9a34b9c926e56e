#!/usr/bin/env bash
# Runs the fuzz targets (built into build/fuzz/bin when clang++ is installed).
#
#   scripts/fuzz.sh [--seconds S | --runs N] [--timeout S] [--bin-dir DIR] [target ...]
#
# Without targets, runs every one in turn. New inputs go to
# build/fuzz/corpus/<target> (beside the binaries); the seeds in tests/fuzz/corpus/<target> are only
# read. A crash, leak or hang stops the script with the reproducer's path.
# Long runs: scripts/fuzz.sh --runs 1000000 --timeout 300   (nice it on a shared machine; a
# niced run can wait minutes for the processor, so give it a longer hang limit)
set -euo pipefail
cd "$(dirname "$0")/.."
limit=(-max_total_time=60)
hang_seconds=30
bin_dir=build/fuzz/bin
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --timeout) hang_seconds="$2"; shift 2 ;;
    --bin-dir) bin_dir="$2"; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  targets=(settings voice_cache voice_metadata wav_header pickle_structure prompt_archive quick_speak_csv studio_session worker_frame)
fi
for target in "${targets[@]}"; do
  binary="$bin_dir/${target}_fuzz"
  if [ ! -x "$binary" ]; then
    echo "fuzz.sh: $binary is missing: install clang (scripts/bootstrap.sh) and build" >&2
    exit 1
  fi
  work="$(dirname "$bin_dir")"
  corpus="$work/corpus/$target"
  artifacts="$work/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  echo "== $target"
  # -timeout: one input taking over hang_seconds is a hang (inputs take milliseconds; a shorter
  # limit trips when a busy machine stalls the process); -rss_limit_mb: a leak or blow-up.
  log="$work/$target.log"
  status=0
  "$binary" "${limit[@]}" -timeout="$hang_seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|Done |stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|Test unit written)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -40 "$log" >&2
    echo "fuzz.sh: $target failed (exit $status); reproducers are in $artifacts" >&2
    exit 1
  fi
done
