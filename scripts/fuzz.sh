#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a fixed time.
#   scripts/fuzz.sh [seconds per target] [target ...]     (default: 10 seconds, every target)
# New inputs are kept in build-fuzz/corpus/<target>; the seeds in tests/fuzz/corpus are read only.
# A failing input is written to build-fuzz/crash-<target>-*; rerun it with build-fuzz/fuzz_<target> FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-10}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(frontmatter github_url transcript_line git_log placeholders)

cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C build-fuzz

for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "fuzz: $target for ${seconds}s"
  build-fuzz/"fuzz_$target" -max_total_time="$seconds" -max_len=8192 -print_final_stats=0 \
    -artifact_prefix="build-fuzz/crash-$target-" "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" \
    2> "build-fuzz/$target.log" || { tail -40 "build-fuzz/$target.log"; exit 1; }
  grep -E '^Done' "build-fuzz/$target.log" || true
done
