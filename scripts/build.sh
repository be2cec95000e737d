#!/usr/bin/env bash
# Sets up the machine and builds everything into build/: the web interface (when present),
# the core, the window, the harness, tests and benchmarks.
#   scripts/build.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_type=RelWithDebInfo
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON; build_type=Debug ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

if [ -f ui/package.json ]; then
  # Reinstall only when the lockfile changed since the last install.
  if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
  (cd ui && npm run build)
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DDUNMARROW_SANITIZE="$sanitize" >/dev/null
ninja -C build
