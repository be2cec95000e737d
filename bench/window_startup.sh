#!/usr/bin/env bash
# Start-up figures of the real window under Xvfb: time from process start to the interface's first
# command call, and resident memory of the idle window (shell plus web processes). Runs the window
# smoke test RUNS times (default 5) and prints each run's figures and the medians.
#
#   bench/window_startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(realpath "$1")
runs=${2:-5}
here=$(dirname "$(realpath "$0")")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for i in $(seq 1 "$runs"); do
  bash "$here/../tests/smoke/window_smoke.sh" "$build/dunmarrow" "$out/run$i" >/dev/null
  cat "$out/run$i/metrics.txt" | tr '\n' ' '; echo
done
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
for key in first_call_ms_from_launch first_call_ms_from_main idle_rss_shell_kib idle_rss_total_kib; do
  printf '%s median: %s\n' "$key" "$(cat "$out"/run*/metrics.txt | sed -n "s/^$key=//p" | median)"
done
