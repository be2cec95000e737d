#!/usr/bin/env bash
# The executables export no function: a library they load that defines the same function (a
# template instantiation, or SQLite's) must call its own copy, not ours. Under the sanitizers ours
# is instrumented, and its checks fail on the objects of a library built without type information.
# Only variables held by copy relocation may appear in the dynamic symbol table.
#
#   exports_check.sh EXECUTABLE...
set -euo pipefail
status=0
for exe in "$@"; do
  # nm -D types of defined functions: T/t (global/local), W/w (weak), i (indirect).
  exported=$(nm -D --defined-only "$exe" | awk '$2 ~ /^[TtWwi]$/ { print $3 }')
  if [ -n "$exported" ]; then
    echo "exports: $(basename "$exe") exports $(wc -l <<<"$exported") function(s), for example:"
    head -5 <<<"$exported"
    status=1
  fi
done
[ "$status" = 0 ] && echo "exports: $# executable(s) export no function"
exit "$status"
