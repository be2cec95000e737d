#!/usr/bin/env bash
# Deploying N rules to seven targets (claude, cursor, windsurf, copilot, codex, gemini, opencode):
# ours (`sync_all_projects` through the harness, one project per target on one folder, every skill
# assigned) beside the peers `ruler apply` and `rulesync generate` on the same N rules, each in a
# fresh folder. Prints the median of RUNS runs per N and the ratio peer / ours, and a floor: the
# time `mkdir` and `touch` take to create the same folders and files (N skill folders, 3N
# per-skill files, the shared files) in the same place, which no deploy can beat.
#
#   bench/deploy_peers.sh BUILD_DIR [RUNS] [N...]     (default: 3 runs; N = 10 100 1000)
# The peers come from bench/peers (npm ci there); a peer that is missing or fails is reported so.
# rulesync needs Node 22's fs.globSync; on an older Node it runs with bench/peers/node20-glob.mjs.
set -euo pipefail
harness=$(realpath "$1")/dunmarrow-harness
runs=${2:-3}
if [ $# -gt 2 ]; then sizes=("${@:3}"); else sizes=(10 100 1000); fi
here=$(dirname "$(realpath "$0")")
peers=$here/peers/node_modules/.bin
work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/deploy-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

rule_body() { printf 'Rule %s: keep functions small.\n\n- Name things for what they do.\n- Test the edge cases.\n' "$1"; }

# Our library with N skills and seven projects on one folder, every skill assigned to each.
setup_ours() {
  local n=$1 home=$2 folder=$3
  mkdir -p "$home" "$folder"
  {
    for i in $(seq 1 "$n"); do
      printf 'create_skill {"name":"rule-%s","description":"Rule %s","body":"Rule %s: keep functions small.\\n\\n- Name things for what they do.\\n- Test the edge cases.\\n","platforms":[],"triggers":[],"tags":[]}\n' "$i" "$i" "$i"
    done
    for p in claude cursor windsurf copilot codex gemini opencode; do
      printf 'add_project {"name":"%s","path":"%s","platform":"%s"}\n' "$p" "$folder" "$p"
    done
  } | HOME=$home XDG_DATA_HOME=$home/data "$harness" repl >/dev/null
  local db
  db=$(find "$home/data" -name '*.db' | head -1)
  sqlite3 "$db" "INSERT INTO project_skills (project_id, skill_id, version, pinned) SELECT p.id, s.id, s.version, 0 FROM projects p, skills s;"
}

time_ours() {
  local n=$1 i home folder t0 t1
  for i in $(seq 1 "$runs"); do
    home=$work/ours-$n-$i/home folder=$work/ours-$n-$i/project
    setup_ours "$n" "$home" "$folder"
    t0=$(now_ms)
    HOME=$home XDG_DATA_HOME=$home/data "$harness" invoke sync_all_projects >"$work/out.json"
    t1=$(now_ms)
    grep -q "\"total_failed\":0" "$work/out.json" || { echo "our deploy failed" >&2; exit 1; }
    echo $((t1 - t0))
    rm -rf "$work/ours-$n-$i"
  done | median
}

time_ruler() {
  local n=$1 i dir t0 t1
  [ -x "$peers/ruler" ] || { echo "not installed"; return; }
  for i in $(seq 1 "$runs"); do
    dir=$work/ruler-$n-$i
    mkdir -p "$dir/.ruler"
    for r in $(seq 1 "$n"); do rule_body "$r" >"$dir/.ruler/rule-$r.md"; done
    t0=$(now_ms)
    (cd "$dir" && HOME=$dir "$peers/ruler" apply --agents claude,cursor,windsurf,copilot,codex,gemini-cli,opencode \
      --no-gitignore --no-backup --no-mcp --local-only >/dev/null 2>&1) || { echo "failed"; return; }
    t1=$(now_ms)
    echo $((t1 - t0))
    rm -rf "$dir"
  done | median
}

time_rulesync() {
  local n=$1 i dir t0 t1 node_options=
  [ -x "$peers/rulesync" ] || { echo "not installed"; return; }
  [ "$(node -p 'typeof require("fs").globSync')" = function ] || node_options="--import $here/peers/node20-glob.mjs"
  for i in $(seq 1 "$runs"); do
    dir=$work/rulesync-$n-$i
    mkdir -p "$dir/.rulesync/rules"
    for r in $(seq 1 "$n"); do
      { printf -- '---\nroot: %s\ntargets: ["*"]\ndescription: "Rule %s"\nglobs: ["**/*"]\n---\n\n' \
          "$([ "$r" = 1 ] && echo true || echo false)" "$r"; rule_body "$r"; } >"$dir/.rulesync/rules/rule-$r.md"
    done
    t0=$(now_ms)
    (cd "$dir" && HOME=$dir NODE_OPTIONS=$node_options "$peers/rulesync" generate \
      --targets claudecode,cursor,windsurf,copilot,codexcli,geminicli,opencode --features rules >/dev/null 2>&1) ||
      { echo "failed"; return; }
    t1=$(now_ms)
    echo $((t1 - t0))
    rm -rf "$dir"
  done | median
}

time_floor() {
  local n=$1 i dir t0 t1
  for i in $(seq 1 "$runs"); do
    dir=$work/floor-$n-$i
    mkdir -p "$dir/.claude/skills" "$dir/.cursor/rules" "$dir/.windsurf/rules" "$dir/.github"
    t0=$(now_ms)
    (cd "$dir" && seq -f ".claude/skills/rule-%g" 1 "$n" | xargs mkdir &&
      { seq -f ".claude/skills/rule-%g/SKILL.md" 1 "$n"; seq -f ".cursor/rules/rule-%g.mdc" 1 "$n";
        seq -f ".windsurf/rules/rule-%g.md" 1 "$n"; printf '%s\n' AGENTS.md GEMINI.md .github/copilot-instructions.md; } |
      xargs touch)
    t1=$(now_ms)
    echo $((t1 - t0))
    rm -rf "$dir"
  done | median
}

ratio() { case "$1" in '' | *[!0-9.]*) echo "-" ;; *) awk -v p="$1" -v o="$2" 'BEGIN {printf "%.1fx", p / (o > 0 ? o : 1)}' ;; esac; }

echo "work folder: $work ($(df --output=fstype "$work" | tail -1))"
printf '%-7s %9s %12s %9s %12s %8s %14s %8s\n' N "ours ms" "floor ms" "ours/floor" "ruler ms" ratio "rulesync ms" ratio
for n in "${sizes[@]}"; do
  ours=$(time_ours "$n")
  floor=$(time_floor "$n")
  ruler=$(time_ruler "$n")
  rulesync=$(time_rulesync "$n")
  printf '%-7s %9s %12s %9s %12s %8s %14s %8s\n' "$n" "$ours" "$floor" "$(ratio "$ours" "$floor")" "$ruler" \
    "$(ratio "$ruler" "$ours")" "$rulesync" "$(ratio "$rulesync" "$ours")"
done
