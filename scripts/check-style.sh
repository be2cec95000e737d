#!/usr/bin/env bash
# Fails when a C++ file does not follow .clang-format, an include crosses the folder layering,
# clang-tidy's checks find a problem, or the interface does not pass ESLint.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^ui/')
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/dunmarrow-format.log; then
  grep -m 20 'error:' /tmp/dunmarrow-format.log >&2 || true
  echo "check-style: C++ files differ from .clang-format (run: clang-format -i FILE)" >&2
  exit 1
fi

# Includes between folders of src/ follow the README's "who uses whom": each folder lists the
# folders it may include. A domain may always use the base and the context files below it.
base="util db platform app context"
declare -A may_include=(
  [util]="" [db]="util" [platform]="util" [app]="util db platform" [context]="util app"
  [settings]="$base" [git]="$base" [sessions]="$base settings" [library]="$base settings"
  [projects]="$base library settings" [drift]="$base projects" [deploy]="$base library settings drift"
  [health]="$base projects deploy drift" [github]="$base library deploy settings"
  [lift]="$base library deploy projects settings drift"
  [shell]="util platform app" [main]="$base settings library projects drift deploy health github git sessions lift shell"
)
arrows=0
while IFS=: read -r file _ include; do
  from=${file#src/}; from=${from%%/*}
  to=${include#*\"}; to=${to%%/*}
  [ "$from" = "$to" ] && continue
  if [ -z "${may_include[$from]+set}" ]; then
    echo "check-style: src/$from is not in the include table of scripts/check-style.sh" >&2
    arrows=$((arrows + 1))
  elif [[ " ${may_include[$from]} " != *" $to "* ]]; then
    echo "check-style: $file includes $to/, which src/$from may not use" >&2
    arrows=$((arrows + 1))
  fi
done < <(git grep -n -E '^#include "[a-z_]+/' -- 'src/*/*')
if [ "$arrows" -gt 0 ]; then
  echo "check-style: $arrows include(s) against the folder layering (README.md, Layout)" >&2
  exit 1
fi

# The bug-finding checks of .clang-tidy on the build's compile database (build/ by default)
# without its precompiled header. Each file then parses every header it names (about ten
# seconds of CPU a file), so by default only the folders below the domains are checked, with
# the headers they include; DUNMARROW_TIDY_ALL=1 checks all of src/.
database=${DUNMARROW_TIDY_BUILD:-build}/compile_commands.json
tidy_paths=("$PWD/src/util/" "$PWD/src/db/" "$PWD/src/platform/" "$PWD/src/app/" "$PWD/src/context/")
[ "${DUNMARROW_TIDY_ALL:-}" = 1 ] && tidy_paths=("$PWD/src/")
if [ -f "$database" ]; then
  tidy=$(mktemp -d)
  trap 'rm -rf "$tidy"' EXIT
  python3 scripts/tidy-database.py "$database" "$tidy/compile_commands.json"
  if ! run-clang-tidy -quiet -j "$(nproc)" -p "$tidy" "${tidy_paths[@]}" >"$tidy/log" 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' "$tidy/log" | grep -E -A3 '(error|warning): ' | head -n 60 >&2
    echo "check-style: clang-tidy found problems (see .clang-tidy)" >&2
    exit 1
  fi
else
  echo "check-style: $database missing, clang-tidy skipped (build first)" >&2
fi
if [ -f ui/eslint.config.js ]; then
  (cd ui && npm run --silent lint)
fi
echo "check-style: ok"
