#!/usr/bin/env bash
# Sets up the machine and builds.
#   scripts/build.sh [--sanitize]   everything into build/: the web interface, the core, the
#                                   window, the harness, tests and benchmarks (the test set of
#                                   packages)
#   scripts/build.sh --run          only what running needs into build-run/: the interface, the
#                                   window and the harness with its serve executable (the run set)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_type=RelWithDebInfo
run=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=ON; build_type=Debug ;;
    --run) run=1 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done
if [ "$run" = 1 ] && [ "$sanitize" = ON ]; then
  echo "--run and --sanitize do not go together" >&2
  exit 2
fi

if [ "$run" = 1 ]; then bash scripts/setup.sh run; else bash scripts/setup.sh test; fi

# CI builds fail on any compiler warning; local builds only show them.
werror=OFF
[ "${CI:-}" = true ] && werror=ON

if [ -f ui/package.json ]; then
  # Reinstall only when the lockfile changed since the last install.
  if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
  (cd ui && npm run build)
fi

if [ "$run" = 1 ]; then
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DDUNMARROW_SANITIZE=OFF \
    -DDUNMARROW_TESTS=OFF -DDUNMARROW_BENCH=OFF -DDUNMARROW_WERROR="$werror" >/dev/null
  # The window only where WebKitGTK is there; the harness (and its serve executable) always.
  targets=(dunmarrow-harness)
  if ninja -C build-run -t query dunmarrow >/dev/null 2>&1; then targets+=(dunmarrow); fi
  ninja -C build-run "${targets[@]}"
else
  # The sanitized build keeps line tables only (-g1): reports still name file and line, and the
  # compile, the link and every test process's start are lighter than with full debug info.
  debug_flags=()
  [ "$sanitize" = ON ] && debug_flags=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
  # Sources are compiled a batch to a translation unit (a unity build): the headers, templates
  # and sanitizer instrumentation they share are compiled once a batch instead of once a file,
  # about a third of the compile work. The run and package builds compile each file alone, so a
  # file that leans on its batch for an include still fails to build there.
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DDUNMARROW_SANITIZE="$sanitize" \
    "${debug_flags[@]}" -DCMAKE_UNITY_BUILD=ON -DDUNMARROW_WERROR="$werror" >/dev/null
  ninja -C build
fi
