#!/usr/bin/env bash
# Sets up, builds and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/dunmarrow ]; then
  exec build/dunmarrow "$@"
fi
# Without a window toolkit the core is still reachable through the harness.
echo "The window is not built on this machine; starting the command harness (one 'NAME JSON' call per line)." >&2
exec build/dunmarrow-harness repl
