#!/usr/bin/env bash
# Fails when a C++ file does not follow .clang-format or the interface does not pass ESLint.
# Cheap checks only: formatting and per-file lint rules, no whole-program analysis.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^ui/')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/dunmarrow-format.log; then
  grep -m 20 'error:' /tmp/dunmarrow-format.log >&2 || true
  echo "check-style: C++ files differ from .clang-format (run: clang-format -i FILE)" >&2
  exit 1
fi
if [ -f ui/eslint.config.js ]; then
  (cd ui && npm run --silent lint)
fi
echo "check-style: ok"
