#!/usr/bin/env bash
# audit_portfolio over a portfolio of strangers' repositories, through the harness: N projects
# (default 24), half of them with a FIFO at .git/config (git waits on it until it is killed), half
# with a last commit whose message is SIZE of text (default 600M; a few hundred KB in git, but git
# holds it whole to print its subject, so it runs out of memory under its first 512 MiB share and
# runs again under the full 2 GiB ceiling). Prints the audit's wall time, the peak resident memory
# of the harness and all its git children together (sampled every 20 ms), and how many projects
# were scored and how many were not audited, with the reason.
#
#   bench/portfolio_audit_hostile.sh BUILD_DIR [N] [SIZE]
set -euo pipefail
harness=$(realpath "$1")/dunmarrow-harness
n=${2:-24}
size=${3:-600M}
work=$(mktemp -d "${TMPDIR:-/tmp}/portfolio-hostile.XXXXXX")
sampler=
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
  find "$work" -type p -delete 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
home=$work/home
mkdir -p "$home/data"
run_harness() { HOME=$home XDG_DATA_HOME=$home/data "$harness" "$@"; }
g() { git -c user.name=B -c user.email=b@example.com -c commit.gpgsign=false "$@"; }

# One repository with the huge commit, copied for the others (the copies cost its few hundred KB).
big=$work/big0
mkdir -p "$big"
g -C "$big" init -q -b main
g -C "$big" commit -q --allow-empty -m "feat: first"
tree=$(g -C "$big" write-tree)
commit=$( (echo "feat: huge"; echo; head -c "$size" /dev/zero | tr '\0' x) | g -C "$big" commit-tree "$tree" -p HEAD -F -)
g -C "$big" update-ref refs/heads/main "$commit"
echo "one hostile repository: $(du -sh "$big/.git" | cut -f1) in git, a commit message of $size"

{
  for i in $(seq 0 $((n - 1))); do
    dir=$work/p$i
    if [ $((i % 2)) = 0 ]; then
      cp -r "$big" "$dir"
    else
      cp -r "$big" "$dir"
      rm "$dir/.git/config"
      mkfifo "$dir/.git/config"
    fi
    printf 'save_scanned_project {"name":"p%s","path":"%s","hasGit":true,"providersJson":"[]","totalArtifacts":0,"healthScore":null}\n' "$i" "$dir"
  done
} | run_harness repl >/dev/null

# The sum of the resident memory of a process and all its descendants, in kB.
tree_rss() {
  ps -eo pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while (q != root && q in parent && q > 1) q = parent[q]
        if (q == root) total += rss[p]
      }
      print total + 0
    }'
}

start=${EPOCHREALTIME//[.,]/}
run_harness invoke audit_portfolio >"$work/reply" 2>"$work/err" &
audit=$!
peak=0
while kill -0 "$audit" 2>/dev/null; do
  now=$(tree_rss "$audit")
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.02
done
wait "$audit" || { echo "audit failed: $(head -c 300 "$work/err")" >&2; exit 1; }
end=${EPOCHREALTIME//[.,]/}

scored=$(grep -o '"audited_count":[0-9]*' "$work/reply" | cut -d: -f2)
skipped=$(grep -o '"reason":"[^"]*"' "$work/reply" | wc -l)
reason=$(grep -o '"reason":"[^"]*"' "$work/reply" | head -1 | cut -d'"' -f4)
awk -v ms=$(((end - start) / 1000)) -v kb="$peak" -v n="$n" -v s="$scored" -v k="$skipped" -v r="$reason" \
  'BEGIN {printf "audit_portfolio, %d hostile projects: %.1f s, peak %.0f MB (harness and git children), %d scored, %d not audited (%s)\n", n, ms / 1000, kb / 1024, s, k, r}'
