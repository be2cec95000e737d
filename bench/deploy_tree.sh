#!/usr/bin/env bash
# A deploy of N skills to all seven targets (claude, cursor, windsurf, copilot, codex, gemini,
# opencode; one registered project per target on one folder, every skill assigned) beside the
# file-system floor, and the re-deploy of the same unchanged skills beside the first deploy:
#
#   first   `sync_all_projects` into an empty folder, through the harness
#   again   the same command once more, nothing changed (reads and compares only)
#   first7  seven `deploy_all` calls, one per project, into an empty folder
#   again7  the seven calls once more
#   first1p, again1p  the first deploy and the re-deploy as two calls in one harness process
#           (`repl`), as the window makes them: no process start or first opening of the database
#   floor   bench/deploy_floor.c creating the same folders and files with the same bytes
#   floorsync  the same, then one sync of the file system, as the deploy syncs once before it
#           logs the files as deployed (like for like; the deploy also commits its log rows)
#   ruler   `ruler apply` on the same N rules, applied a second time (as a re-deploy), when the
#           peer is installed in bench/peers (npm ci there)
#
# Runs alternate (first, again, first7, again7, first1p, again1p, floor, floorsync per round); medians of RUNS
# rounds, the ratios again/first, again7/first7, first/floor and first/floorsync, and the peak
# RSS of the first deploy.
#
#   bench/deploy_tree.sh BUILD_DIR [RUNS] [N]     (default: 5 runs, N = 1000)
# BENCH_TMP names the folder to work in; for a memory file system mount one where a project may
# be (/dev/shm is a system folder, where no project is registered), e.g.
#   m=$(mktemp -d); unshare -m sh -c "mount -t tmpfs tmpfs $m && BENCH_TMP=$m bench/deploy_tree.sh build-rel"
# Needs sqlite3 (it assigns the skills) and python3 (it drives the one-process runs).
set -euo pipefail
build=$(realpath "$1")
harness=$build/dunmarrow-harness
floor_bin=$build/bench/deploy_floor
ruler=$(dirname "$(realpath "$0")")/peers/node_modules/.bin/ruler
runs=${2:-5}
n=${3:-1000}
work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/deploy-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT

home=$work/home folder=$work/project
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# The shell's own clock in microseconds, into the variable named: a `date` process around each
# run would add its start-up to every figure.
clock_us() { printf -v "$1" '%s' "${EPOCHREALTIME//[.,]/}"; }
ms_between() { echo $((($2 - $1 + 500) / 1000)); }
run_harness() { HOME=$home XDG_DATA_HOME=$home/data "$harness" "$@"; }

# The library: N skills, seven projects on one folder, every skill assigned to each.
mkdir -p "$home" "$folder"
{
  for i in $(seq 1 "$n"); do
    printf 'create_skill {"name":"rule-%s","description":"Rule %s","body":"Rule %s: keep functions small.\\n\\n- Name things for what they do.\\n- Test the edge cases.\\n","platforms":[],"triggers":[],"tags":["style"]}\n' "$i" "$i" "$i"
  done
  for p in claude cursor windsurf copilot codex gemini opencode; do
    printf 'add_project {"name":"%s","path":"%s","platform":"%s"}\n' "$p" "$folder" "$p"
  done
} | run_harness repl >/dev/null
db=$(find "$home/data" -name '*.db' | head -1)
sqlite3 "$db" "INSERT INTO project_skills (project_id, skill_id, version, pinned) SELECT p.id, s.id, s.version, 0 FROM projects p, skills s;"
mapfile -t projects < <(sqlite3 "$db" "SELECT id FROM projects ORDER BY created_at")
cp "$db" "$work/pristine.db"

# An empty project folder and the library as it was before any deploy.
reset() {
  rm -rf "$folder" "$db-wal" "$db-shm"
  mkdir -p "$folder"
  cp "$work/pristine.db" "$db"
  sync -f "$work" 2>/dev/null || true
}

# The deploys write their replies to files, which are checked once the clock has stopped: the
# reply is one line of a megabyte or more, and grep takes tens of milliseconds over it.
sync_all() { run_harness invoke sync_all_projects >"$work/out.json"; }

check_sync_all() {
  grep -q '"total_failed":0' "$work/out.json" || { echo "deploy failed: $(head -c 300 "$work/out.json")" >&2; exit 1; }
}

deploy_each() {
  local k
  for k in "${!projects[@]}"; do
    run_harness invoke deploy_all "{\"projectId\":\"${projects[$k]}\"}" >"$work/out-$k.json"
  done
}

check_deploy_each() {
  local k
  for k in "${!projects[@]}"; do
    if grep -q '"success":false' "$work/out-$k.json"; then echo "deploy_all failed" >&2; exit 1; fi
  done
}

# The first deploy and the re-deploy in one process: two `sync_all_projects` calls in one harness
# `repl`, each timed from its request to its reply; prints "first_ms again_ms".
one_process() {
  HOME=$home XDG_DATA_HOME=$home/data python3 - "$harness" "$((7 * n))" <<'PY'
import subprocess, sys, time
harness, synced = sys.argv[1], sys.argv[2]
repl = subprocess.Popen([harness, "repl"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
def call(command):
    t0 = time.perf_counter()
    repl.stdin.write(command.encode() + b"\n")
    repl.stdin.flush()
    reply = repl.stdout.readline()
    return (time.perf_counter() - t0) * 1000, reply
def deploy():
    ms, reply = call("sync_all_projects {}")
    if f'ok {{"total_synced":{synced},"total_failed":0'.encode() not in reply[:200]:
        sys.exit(f"deploy failed: {reply[:300]!r}")
    return ms
call("list_projects {}")  # the process is started and the database open before the clock runs
first, again = deploy(), deploy()
repl.stdin.close()
repl.wait()
print(round(first), round(again))
PY
}

timed() {
  local t0 t1
  clock_us t0
  "$@"
  clock_us t1
  ms_between "$t0" "$t1"
}

# The same rules for the peer, applied once before the rounds so each round re-applies.
ruler_apply() {
  (cd "$work/ruler" && HOME=$work/ruler "$ruler" apply --agents claude,cursor,windsurf,copilot,codex,gemini-cli,opencode \
    --no-gitignore --no-backup --no-mcp --local-only >/dev/null 2>&1)
}
if [ -x "$ruler" ]; then
  mkdir -p "$work/ruler/.ruler"
  for r in $(seq 1 "$n"); do
    printf 'Rule %s: keep functions small.\n\n- Name things for what they do.\n- Test the edge cases.\n' "$r" \
      >"$work/ruler/.ruler/rule-$r.md"
  done
  ruler_apply || ruler=
else
  ruler=
fi

: >"$work/first" >"$work/again" >"$work/first7" >"$work/again7" >"$work/first1p" >"$work/again1p" >"$work/floor" \
  >"$work/floorsync" >"$work/rss" >"$work/ruler.ms"
for round in $(seq 1 "$runs"); do
  reset
  clock_us t0
  HOME=$home XDG_DATA_HOME=$home/data /usr/bin/time -f %M -o "$work/rss.one" "$harness" invoke sync_all_projects \
    >"$work/out.json"
  clock_us t1
  grep -q "\"total_synced\":$((7 * n)),\"total_failed\":0" "$work/out.json" ||
    { echo "deploy failed or deployed less than $((7 * n)) skills: $(head -c 300 "$work/out.json")" >&2; exit 1; }
  ms_between "$t0" "$t1" >>"$work/first"
  cat "$work/rss.one" >>"$work/rss"
  before=$(find "$folder" -type f -printf '%i %T@\n' | sort | sha256sum)
  timed sync_all >>"$work/again"
  check_sync_all
  after=$(find "$folder" -type f -printf '%i %T@\n' | sort | sha256sum)
  [ "$before" = "$after" ] || { echo "the re-deploy touched unchanged files" >&2; exit 1; }

  reset
  timed deploy_each >>"$work/first7"
  check_deploy_each
  timed deploy_each >>"$work/again7"
  check_deploy_each

  reset
  read -r first1p again1p < <(one_process)
  echo "$first1p" >>"$work/first1p"
  echo "$again1p" >>"$work/again1p"

  rm -rf "$work/floor-dest"
  mkdir -p "$work/floor-dest"
  "$floor_bin" "$folder" "$work/floor-dest" | awk '{printf "%d\n", $1 + 0.5}' >>"$work/floor"
  rm -rf "$work/floor-dest"
  mkdir -p "$work/floor-dest"
  sync -f "$work" 2>/dev/null || true
  "$floor_bin" --sync "$folder" "$work/floor-dest" | awk '{printf "%d\n", $1 + 0.5}' >>"$work/floorsync"
  if [ -n "$ruler" ]; then timed ruler_apply >>"$work/ruler.ms"; fi
done

files=$(find "$folder" -type f | wc -l)
dirs=$(find "$folder" -mindepth 1 -type d | wc -l)
m() { median <"$work/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 1)}'; }
echo "N=$n: $files files, $dirs folders in $work ($(df --output=fstype "$work" | tail -1)); $runs rounds; load: $(uptime | sed 's/.*load average: //')"
printf '%-8s %9s\n' what "median ms"
for k in first again first7 again7 first1p again1p floor floorsync; do printf '%-8s %9s\n' "$k" "$(m "$k")"; done
echo "again/first   $(ratio "$(m again)" "$(m first)")   (goal <= 0.20)"
echo "again7/first7 $(ratio "$(m again7)" "$(m first7)")   (goal <= 0.20)"
echo "again1p/first1p $(ratio "$(m again1p)" "$(m first1p)")   (one process, as in the window)"
echo "first/floor   $(ratio "$(m first)" "$(m floor)")   (goal <= 3; the floor does not sync)"
echo "first/floorsync $(ratio "$(m first)" "$(m floorsync)")   (goal <= 3; both sync once)"
if [ -n "$ruler" ]; then
  echo "ruler apply again: $(m ruler.ms) ms; ruler/again $(ratio "$(m ruler.ms)" "$(m again)")   (goal >= 3)"
else
  echo "ruler: not installed or failed (cd bench/peers && npm ci)"
fi
echo "peak RSS of the first deploy: $(( $(m rss) / 1024 )) MB"
