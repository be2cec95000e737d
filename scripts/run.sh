#!/usr/bin/env bash
# Sets up what running needs, builds the interface, the window and the harness into build-run/,
# and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --run
if [ -x build-run/dunmarrow ]; then
  exec build-run/dunmarrow "$@"
fi
# Without a window toolkit the core is still reachable through the harness.
echo "The window is not built on this machine; starting the command harness (one 'NAME JSON' call per line)." >&2
exec build-run/dunmarrow-harness repl
