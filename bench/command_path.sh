#!/usr/bin/env bash
# The command path from the outside: `dunmarrow-harness invoke list_skills` beside the sqlite3
# command line running the same select on the same database file, on an empty library and on
# one of N records (default 10,000). Prints the medians of RUNS runs (default 41) and the ratio,
# and how many shared libraries each program loads at start.
#
#   bench/command_path.sh BUILD_DIR [RUNS] [N]
set -euo pipefail
harness=$(realpath "$1")/dunmarrow-harness
runs=${2:-41}
records=${3:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
select_sql="SELECT id, name, description, version, triggers, platforms, tags, author, created_at, updated_at, \
COALESCE(artifact_type, 'skill') FROM skills ORDER BY created_at DESC"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# Wall time of a command in microseconds, output discarded. The shell's own clock: starting a
# `date` process around each run would add its start-up to both sides.
time_us() {
  local t0 t1
  t0=${EPOCHREALTIME//[.,]/}
  "$@" >/dev/null
  t1=${EPOCHREALTIME//[.,]/}
  echo $((t1 - t0))
}
# The shared libraries the dynamic loader maps before main (the loader itself not counted).
libraries_at_start() { ldd "$1" | grep -c '=>'; }

measure() {
  local label=$1 home=$2 db ours floor
  db=$(find "$home/data" -name '*.db' | head -1)
  # The two alternate, so a change in the machine's load falls on both alike; both are started
  # straight from this shell (no `env` in between).
  : >"$work/ours" && : >"$work/floor"
  (
    export HOME="$home" XDG_DATA_HOME="$home/data"
    for _ in $(seq 1 "$runs"); do
      time_us "$harness" invoke list_skills >>"$work/ours"
      time_us sqlite3 -json "$db" "$select_sql" >>"$work/floor"
    done
  )
  ours=$(median <"$work/ours")
  floor=$(median <"$work/floor")
  awk -v l="$label" -v o="$ours" -v f="$floor" \
    'BEGIN {printf "%-28s ours %9.1f ms   sqlite3 %9.1f ms   ratio %.2fx\n", l, o / 1000, f / 1000, o / f}'
}

printf 'libraries at start: dunmarrow-harness %s, sqlite3 %s\n' \
  "$(libraries_at_start "$harness")" "$(libraries_at_start "$(command -v sqlite3)")"

empty=$work/empty
mkdir -p "$empty"
HOME=$empty XDG_DATA_HOME=$empty/data "$harness" invoke list_skills >/dev/null
measure "list_skills, empty library" "$empty"

full=$work/full
mkdir -p "$full"
for i in $(seq 1 "$records"); do
  printf 'create_skill {"name":"skill %s","description":"A description of skill %s","body":"# Body\\n\\nSome instructions for the assistant.\\n","platforms":["claude","cursor"],"triggers":["deploy","review"],"tags":["tag-a","tag-b"]}\n' "$i" "$i"
done | HOME=$full XDG_DATA_HOME=$full/data "$harness" repl >/dev/null
measure "list_skills, $records records" "$full"
