#!/usr/bin/env bash
# The window as an installed desktop program, under Xvfb with a window manager (openbox, when
# present) and a private session bus: the window carries its icon (_NET_WM_ICON), a second start
# brings the first window forward and exits while the first stays, the log file under
# $XDG_STATE_HOME/dunmarrow receives the window's lines, and without a session bus the window
# still starts. Saves a screenshot of the window with its icon in the title bar.
#
#   single_instance.sh DUNMARROW_BINARY ARTIFACT_DIR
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
  for tool in xvfb-run dbus-run-session xprop xwininfo import; do
    command -v "$tool" >/dev/null || { echo "instance: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
  done
  # Services the bus starts on demand (the keyring) take the bus's HOME: a throwaway one too.
  bus_home=$(mktemp -d)
  status=0
  HOME="$bus_home" xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- bash "$0" --inner "$binary" "$artifacts" || status=$?
  rm -rf "$bus_home"
  exit "$status"
fi

root=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DUNMARROW_UPDATER_URL DUNMARROW_UPDATER_PUBKEY
export VELLOMAR_LOG="info" VELLOMAR_LOG_STYLE=never
logfile="$XDG_STATE_HOME/dunmarrow/dunmarrow.log"

if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
fi

# Waits up to $2 seconds for the text $1 in the file $3.
wait_for() {
  local text=$1 seconds=$2 file=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "instance: no \"$text\" in $file within ${seconds} s:"; cat "$file" 2>/dev/null || true
  return 1
}

# The ids of the top-level windows titled Dunmarrow (not GTK's 1x1 group leader of the same name).
windows() {
  xwininfo -root -tree | awk '/"Dunmarrow": \("dunmarrow" "Dunmarrow"\)/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, "x"); if (g[1] > 10) print $1 } }'
}

"$binary" >"$artifacts/first.stdout" 2>"$artifacts/first.log" &
first=$!
pids+=("$first")
wait_for "window shown" 90 "$artifacts/first.log"
wait_for "shell::bridge] first call" 90 "$artifacts/first.log"

# The window names itself "dunmarrow" (the desktop entry's StartupWMClass) and carries its icon.
win=$(windows | sed -n 1p)
[ -n "$win" ] || { echo "instance: no window with class dunmarrow"; xwininfo -root -tree; exit 1; }
# Read whole before matching: a reader that stops early would kill xprop with SIGPIPE, which
# pipefail turns into a silent exit.
class=$(xprop -id "$win" WM_CLASS)
grep -qF '"dunmarrow", "Dunmarrow"' <<<"$class" || { echo "instance: WM_CLASS is wrong: $class"; exit 1; }
icon=$(xprop -id "$win" -notype _NET_WM_ICON)
icon=${icon:0:200}
case "$icon" in
  *"_NET_WM_ICON"*"Icon (32 x 32)"*) ;;
  *) echo "instance: the window has no 32 px icon: $icon"; exit 1 ;;
esac

# A second start asks the first to come forward and exits at once, successfully.
set +e
timeout 60 "$binary" >"$artifacts/second.stdout" 2>"$artifacts/second.log"
status=$?
set -e
[ "$status" = 0 ] || { echo "instance: the second start exited with $status"; cat "$artifacts/second.log"; exit 1; }
grep -q "already running" "$artifacts/second.log" || { echo "instance: the second start did not hand over"; cat "$artifacts/second.log"; exit 1; }
wait_for "started again: bringing the window forward" 20 "$artifacts/first.log"
kill -0 "$first" 2>/dev/null || { echo "instance: the first window went away"; exit 1; }
count=$(windows | wc -l)
[ "$count" = 1 ] || { echo "instance: $count windows after the second start"; exit 1; }
# The second never set up a database connection of its own.
if grep -q "window shown" "$artifacts/second.log"; then echo "instance: the second start opened a window"; exit 1; fi

# The window's own lines reach the log file.
wait_for "window shown" 10 "$logfile"

sleep 2
import -window root "$artifacts/window-with-icon.png" || echo "instance: no screenshot taken"

kill "$first"
wait "$first" 2>/dev/null || true

# No session bus: the application runs on its own.
env -u DBUS_SESSION_BUS_ADDRESS "$binary" >/dev/null 2>"$artifacts/no-bus.log" &
nobus=$!
pids+=("$nobus")
wait_for "window shown" 90 "$artifacts/no-bus.log"
kill -0 "$nobus" 2>/dev/null || { echo "instance: the window without a session bus exited"; exit 1; }
echo "instance: passed"
