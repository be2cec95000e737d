#!/usr/bin/env bash
# Builds the suites that cross threads with ThreadSanitizer into build-tsan/ (a unity build, as
# scripts/build.sh makes) and runs them.
# Expects the packages of scripts/setup.sh and a built interface (scripts/build.sh does both).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DDUNMARROW_TSAN=ON -DDUNMARROW_BENCH=OFF -DCMAKE_UNITY_BUILD=ON >/dev/null
ninja -C build-tsan dunmarrow_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
keyring=()
[ -f scripts/with-keyring.sh ] && keyring=(bash "$PWD/scripts/with-keyring.sh")
"${keyring[@]}" ctest --test-dir build-tsan --output-on-failure --timeout 300 -j "$(nproc)"
