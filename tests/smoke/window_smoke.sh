#!/usr/bin/env bash
# Smoke test of the real window: starts `dunmarrow` under Xvfb on a throwaway HOME, waits until the
# interface has made its start-up calls through the bridge, checks that the database was created,
# saves a screenshot, and records two figures: the time from process start to the interface's first
# command call, and the resident memory of the idle window (the shell plus its web processes).
#
#   window_smoke.sh DUNMARROW_BINARY ARTIFACT_DIR
#
# Artifacts: window.png (the screenshot), window.log (the shell's log), metrics.txt (the figures).
set -euo pipefail

if [ "${1:-}" = "--inner" ]; then
  shift
  inner=1
else
  inner=0
fi

binary=$(realpath "$1")
artifacts=$(realpath -m "$2")
mkdir -p "$artifacts"

if [ "$inner" = 0 ]; then
  for tool in xvfb-run import convert; do
    command -v "$tool" >/dev/null || { echo "smoke: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
  done
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" bash "$0" --inner "$binary" "$artifacts"
fi

root=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DUNMARROW_UPDATER_URL DUNMARROW_UPDATER_PUBKEY
export VELLOMAR_LOG="info,vellomar_lib::shell=debug" VELLOMAR_LOG_STYLE=never
log="$artifacts/window.log"

# The calls the interface makes as soon as it has loaded.
startup_calls=(list_skills get_providers get_app_config list_pending_updates get_drift_summary start_drift_watcher)

now_ms() { date +%s%3N; }

started=$(now_ms)
"$binary" >"$artifacts/window.stdout" 2>"$log" &
pid=$!

deadline=$(( $(now_ms) + 90000 ))
while :; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "smoke: dunmarrow exited early; log:"; cat "$log"; exit 1
  fi
  missing=0
  for name in "${startup_calls[@]}"; do
    grep -q "shell::bridge\] call $name\$" "$log" || { missing=1; break; }
  done
  [ "$missing" = 0 ] && break
  if [ "$(now_ms)" -gt "$deadline" ]; then
    echo "smoke: the interface did not make its start-up calls within 90 s; log:"; cat "$log"; exit 1
  fi
  sleep 0.02
done
echo "smoke: all start-up calls received"

db="$XDG_DATA_HOME/com.fenwoldry.vellomar/vellomar.db"
[ -s "$db" ] || { echo "smoke: the database $db was not created"; exit 1; }

# Every call is answered: one "served" line per "call" line. A call that reads the Secret Service
# can take seconds on a busy machine, so the count is watched rather than read once.
deadline=$(( $(now_ms) + 60000 ))
while :; do
  calls=$(grep -c "shell::bridge\] call " "$log" || true)
  served=$(grep -c "shell::bridge\] served " "$log" || true)
  [ "$calls" = "$served" ] && break
  if [ "$(now_ms)" -gt "$deadline" ]; then
    echo "smoke: $calls calls but $served answers 60 s after the start-up calls"; exit 1
  fi
  sleep 0.2
done

# Take pictures until the page has painted and judge them: a page that rendered has many colours,
# an empty or failed one a handful. The web process paints after the start-up calls are answered,
# seconds later on a busy machine, so one picture at a fixed moment can catch the empty window.
deadline=$(( $(now_ms) + 60000 ))
while :; do
  import -window root "$artifacts/window.png"
  colours=$(convert "$artifacts/window.png" -format "%k" info:)
  [ "$colours" -gt 50 ] && break
  kill -0 "$pid" 2>/dev/null || { echo "smoke: dunmarrow exited before its page painted; log:"; cat "$log"; exit 1; }
  if [ "$(now_ms)" -gt "$deadline" ]; then
    echo "smoke: the screenshot still looks empty ($colours colours) 60 s after the start-up calls"; exit 1
  fi
  sleep 1
done

# Resident memory of the idle window: the shell and every process below it (the web processes).
descendants() {
  local parent=$1 child
  for child in $(ps -o pid= --ppid "$parent"); do
    echo "$child"
    descendants "$child"
  done
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
shell_rss=$(rss_kib "$pid")
total_rss=$shell_rss
for p in $(descendants "$pid"); do
  r=$(rss_kib "$p"); total_rss=$(( total_rss + ${r:-0} ))
done

# The log's own time stamp of the first call, against the moment the process was launched.
first_stamp=$(grep -m1 "shell::bridge\] call " "$log" | sed -n 's/^\[\([0-9T:.-]*\)Z.*/\1/p')
first_seen=$(date -u -d "${first_stamp/T/ }" +%s%3N)
internal=$(sed -n 's/.*first call .* received \([0-9]*\) ms after start.*/\1/p' "$log" | head -1)
{
  echo "first_call_ms_from_launch=$(( first_seen - started ))"
  echo "first_call_ms_from_main=${internal:-unknown}"
  echo "idle_rss_shell_kib=$shell_rss"
  echo "idle_rss_total_kib=$total_rss"
  echo "screenshot_colours=$colours"
} | tee "$artifacts/metrics.txt"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

# A set-up failure is fatal before any call is served: a data folder that cannot be created
# stops the process with the set-up hook's message and a failure status.
blocker="$root/not-a-folder"
: > "$blocker"
set +e
XDG_DATA_HOME="$blocker/data" timeout 60 "$binary" >/dev/null 2>"$artifacts/setup-failure.log"
status=$?
set -e
[ "$status" = 1 ] || { echo "smoke: a failed set-up exited with $status"; cat "$artifacts/setup-failure.log"; exit 1; }
grep -q "^failed to create app data dir: " "$artifacts/setup-failure.log" ||
  { echo "smoke: the set-up failure was not reported"; cat "$artifacts/setup-failure.log"; exit 1; }
if grep -q "shell::bridge\] call " "$artifacts/setup-failure.log"; then
  echo "smoke: a call was served although set-up failed"; exit 1
fi
echo "smoke: passed"
