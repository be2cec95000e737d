#!/usr/bin/env bash
# Runs CMD... inside a private D-Bus session bus that has an unlocked gnome-keyring Secret
# Service, so code that stores secrets through libsecret meets a real keyring. The keyring
# lives in a throwaway folder (its password is a throwaway too) and disappears with the session;
# the daemon ends when the bus does. CMD keeps the caller's environment (HOME included), except
# for DBUS_SESSION_BUS_ADDRESS, which points at the private bus.
#
#   scripts/with-keyring.sh build/dunmarrow_tests --gtest_filter='Config*'
#
# Needs the Debian packages dbus and gnome-keyring (scripts/setup.sh installs them).
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-keyring: $tool is missing (run scripts/setup.sh)" >&2
    exit 127
  fi
done

keyring_home=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-keyring-XXXXXX")
trap 'rm -rf "$keyring_home"' EXIT
mkdir -m 700 "$keyring_home/runtime" "$keyring_home/data"
export DUNMARROW_KEYRING_HOME="$keyring_home"

# Inside the session: start the daemon with the keyring files, control socket and home in the
# throwaway folder (only the daemon sees those), wait until it owns the Secret Service name,
# then run the command.
inner='
set -eu
printf %s "throwaway-keyring-password" |
  HOME="$DUNMARROW_KEYRING_HOME" XDG_DATA_HOME="$DUNMARROW_KEYRING_HOME/data" \
  XDG_RUNTIME_DIR="$DUNMARROW_KEYRING_HOME/runtime" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ]; then
    echo "with-keyring: the Secret Service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
unset DUNMARROW_KEYRING_HOME
exec "$@"
'

# (dbus-daemon may note that it cannot raise its file limit when not run by a desktop session;
# that is harmless.)
set +e
env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session -- bash -c "$inner" with-keyring "$@"
status=$?
set -e
exit "$status"
