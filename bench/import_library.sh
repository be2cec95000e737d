#!/usr/bin/env bash
# Importing a folder of M skill files (default 1,000) into a library of N records (default 10,000)
# beside the same import into an empty library (the floor). Prints both and the ratio.
#
#   bench/import_library.sh BUILD_DIR [M] [N]
set -euo pipefail
harness=$(realpath "$1")/dunmarrow-harness
files=${2:-1000}
records=${3:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for i in $(seq 1 "$files"); do
  mkdir -p "$work/import/skill-$i"
  printf -- '---\nname: imported-%s\ndescription: Imported skill %s\n---\n\nSome instructions.\n' "$i" "$i" \
    >"$work/import/skill-$i/SKILL.md"
done

# Milliseconds of one import run in the library at $1.
import_ms() {
  local t0 t1
  t0=$(date +%s%3N)
  HOME=$1 XDG_DATA_HOME=$1/data "$harness" invoke import_from_directory "{\"path\":\"$work/import\"}" >/dev/null
  t1=$(date +%s%3N)
  echo $((t1 - t0))
}

mkdir -p "$work/empty" "$work/full"
HOME=$work/empty XDG_DATA_HOME=$work/empty/data "$harness" invoke list_skills >/dev/null
for i in $(seq 1 "$records"); do
  printf 'create_skill {"name":"skill %s","description":"d","body":"b","platforms":[],"triggers":[],"tags":[]}\n' "$i"
done | HOME=$work/full XDG_DATA_HOME=$work/full/data "$harness" repl >/dev/null

floor=$(import_ms "$work/empty")
ours=$(import_ms "$work/full")
awk -v m="$files" -v n="$records" -v o="$ours" -v f="$floor" \
  'BEGIN {printf "import %d files: into %d records %d ms, into an empty library %d ms, ratio %.2fx\n", m, n, o, f, o / f}'
