#!/usr/bin/env bash
# Files read whole, made huge: a stranger's repository can hold a gigabyte of zeros at the cost
# of a megabyte in git, and here each is a hole (`truncate -s`), which costs nothing at all. Each
# command that reads such a file whole runs once through the harness, with its wall time and peak
# resident memory (/usr/bin/time), against the goal of an answer within 2 s in under 100 MB:
#
#   fix preview   preview_health_fix "no-copilot-instructions" (it reads CLAUDE.md) on a project
#                 whose CLAUDE.md is 1 GB
#   codex deploy  deploy_skill of one skill to a codex project whose AGENTS.md is 1 GB
#   system audit  audit_system_setup with a ~/.claude/settings.json of 1 GB, and of 4 GB
#   settings      get_app_config with a config.json of 1 GB
#
# Prints one line per case (seconds, peak MB, within or over the goal, the reply's first
# characters) and exits 1 when a case is over the goal.
#
#   bench/whole_file_limits.sh BUILD_DIR     (a Release build: build-rel)
set -euo pipefail
harness=$(realpath "$1")/dunmarrow-harness
work=$(mktemp -d "${TMPDIR:-/tmp}/whole-file-limits.XXXXXX")
trap 'rm -rf "$work"' EXIT
goal_seconds=2
goal_mb=100
over=0

# Runs one harness invocation in the home and data folder given, and reports it.
measure() {
  local label=$1 home=$2
  shift 2
  local seconds kb status=0
  HOME=$home XDG_DATA_HOME=$home/data /usr/bin/time -o "$work/time" -f '%e %M' \
    "$harness" invoke "$@" >"$work/reply" 2>&1 || status=$?
  # A failed command adds a line of its own before the figures.
  read -r seconds kb < <(tail -n 1 "$work/time")
  local verdict=within
  if awk -v s="$seconds" -v k="$kb" -v gs="$goal_seconds" -v gm="$goal_mb" 'BEGIN {exit !(s > gs || k / 1024 > gm)}'; then
    verdict=over
    over=1
  fi
  awk -v l="$label" -v s="$seconds" -v k="$kb" -v v="$verdict" -v st="$status" \
    'BEGIN {printf "%-34s %7.2f s %8.1f MB   %-6s exit %s   ", l, s, k / 1024, v, st}'
  head -c 110 "$work/reply" | tr '\n' ' '
  echo
}

# A home folder with its data folder, the library made by the commands given on standard input.
new_home() {
  mkdir -p "$1/data"
  HOME=$1 XDG_DATA_HOME=$1/data "$harness" repl >/dev/null
}

# The fix preview: a project whose CLAUDE.md is 1 GB.
home=$work/preview-home project=$work/preview-project
mkdir -p "$project"
truncate -s 1G "$project/CLAUDE.md"
new_home "$home" </dev/null
measure "fix preview, 1 GB CLAUDE.md" "$home" preview_health_fix \
  "{\"projectPath\":\"$project\",\"ruleId\":\"no-copilot-instructions\"}"

# The codex deploy: one skill into a codex project whose AGENTS.md is 1 GB.
home=$work/deploy-home project=$work/deploy-project
mkdir -p "$project"
truncate -s 1G "$project/AGENTS.md"
printf '%s\n' \
  'create_skill {"name":"style","description":"Style","body":"Keep functions small.\n","platforms":[],"triggers":[],"tags":[]}' \
  "add_project {\"name\":\"codex\",\"path\":\"$project\",\"platform\":\"codex\"}" | new_home "$home"
skill=$(HOME=$home XDG_DATA_HOME=$home/data "$harness" invoke list_skills | grep -o '"id":"[^"]*"' | head -1 | cut -d'"' -f4)
project_id=$(HOME=$home XDG_DATA_HOME=$home/data "$harness" invoke list_projects | grep -o '"id":"[^"]*"' | head -1 | cut -d'"' -f4)
measure "codex deploy, 1 GB AGENTS.md" "$home" deploy_skill "{\"skillId\":\"$skill\",\"projectId\":\"$project_id\"}"

# The system audit: the home's Claude settings of 1 GB, then of 4 GB.
for size in 1G 4G; do
  home=$work/audit-home-$size
  mkdir -p "$home/.claude"
  truncate -s "$size" "$home/.claude/settings.json"
  new_home "$home" </dev/null
  measure "system audit, ${size}B settings.json" "$home" audit_system_setup
done

# The settings: a config.json of 1 GB in the data folder.
home=$work/config-home
new_home "$home" </dev/null
config_dir=$(dirname "$(find "$home/data" -name '*.db' | head -1)")
truncate -s 1G "$config_dir/config.json"
measure "settings, 1 GB config.json" "$home" get_app_config

exit "$over"
