#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh --sanitize
# Formatting and lint rules: cheap, so they run first and fail fast.
bash scripts/check-style.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Native suites, inside a private session bus with an unlocked keyring.
keyring=()
[ -f scripts/with-keyring.sh ] && keyring=(bash "$PWD/scripts/with-keyring.sh")
"${keyring[@]}" ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"

# The readers of outside text under libFuzzer for a few seconds each, then the suites that cross
# threads under ThreadSanitizer.
bash scripts/fuzz.sh "${DUNMARROW_FUZZ_SECONDS:-8}"
bash scripts/tsan.sh

if [ -f ui/package.json ]; then
  (cd ui && npm test)
fi
if [ -f tests/e2e/package.json ]; then
  if [ ! -f tests/e2e/node_modules/.package-lock.json ] || [ tests/e2e/package-lock.json -nt tests/e2e/node_modules/.package-lock.json ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund)
  fi
  (cd tests/e2e && DUNMARROW_HARNESS="$PWD/../../build/dunmarrow-harness" "${keyring[@]}" npm test)
fi
