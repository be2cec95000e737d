#!/usr/bin/env bash
# First ingestion of a generated 2 GB / 5,000-file home, cold and warm, beside `cat` over the
# same transcript files; an unchanged re-run; and a usage reporter over the same home.
#
#   session_ingest.sh HARNESS SESSION_FIXTURE
#
# BENCH_DIR (default /tmp/dunmarrow-session-bench) keeps the generated home between runs;
# BENCH_BYTES and BENCH_FILES change its size; RUNS (default 3) pairs of cold and of warm runs
# alternate ours and `cat`, and the medians are compared. Cold runs empty the page cache first
# with `echo 3 > /proc/sys/vm/drop_caches` where that is permitted, else drop the transcript
# files from it (posix_fadvise DONTNEED, which needs no privileges); the script says which.
set -euo pipefail
harness=$(realpath "$1")
fixture=$(realpath "$2")
dir=${BENCH_DIR:-/tmp/dunmarrow-session-bench}
bytes=${BENCH_BYTES:-2147483648}
files=${BENCH_FILES:-5000}
home="$dir/home"

if [[ ! -f "$home/expected.json" ]]; then
  rm -rf "$home"
  echo "generating $files files, $bytes bytes into $home"
  "$fixture" --home "$home" --seed 7 --files "$files" --bytes "$bytes" --workspaces 20
fi

list="$dir/transcripts.txt"
find "$home/.claude/projects" -type f -name '*.jsonl' -print0 > "$list"

evict() {
  sync
  if [[ "${BENCH_EVICT:-}" != fadvise ]] && { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    evicted_by="drop_caches"
    return
  fi
  evicted_by="posix_fadvise DONTNEED (drop_caches not permitted)"
  python3 - "$list" <<'PY'
import os, sys
for p in open(sys.argv[1], 'rb').read().split(b'\0'):
    if not p: continue
    fd = os.open(p, os.O_RDONLY)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)
PY
}

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }

# A fresh data folder with the analyser switched on.
fresh_data() {
  rm -rf "$dir/data"
  mkdir -p "$dir/data/com.fenwoldry.vellomar"
  printf '{"github_token":null,"session_analyzer_enabled":true,"prompt_suggester_backend":"minhash","anthropic_api_key":null,"disabled_providers":[]}' \
    > "$dir/data/com.fenwoldry.vellomar/config.json"
}

ingest() {
  HOME="$home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$home/.config" "$harness" invoke ingest_session_data '{}' > "$dir/report.json" 2> "$dir/events.log"
}

time_cmd() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  elapsed "$t0" "$t1"
}

total_bytes=$(python3 -c "import json;print(json.load(open('$home/expected.json'))['transcript_bytes'])")
echo "transcripts: $(tr -cd '\0' < "$list" | wc -c) files, $total_bytes bytes"

runs=${RUNS:-3}
median() { python3 -c "import statistics,sys;print(f'{statistics.median(float(x) for x in sys.argv[1:]):.3f}')" "$@"; }
cat_all() { xargs -0 cat < "$list" > /dev/null; }
cold_cat=() cold_ours=() warm_cat=() warm_ours=()
for run in $(seq 1 "$runs"); do
  evict
  cold_cat+=("$(time_cmd cat_all)")
  fresh_data
  evict
  cold_ours+=("$(time_cmd ingest)")
  if [[ $run == 1 ]]; then
    python3 -c "import json;r=json.load(open('$dir/report.json'));print('report:', {k: (len(v) if isinstance(v, list) else v) for k, v in r.items()})"
  fi
  cat_all
  warm_cat+=("$(time_cmd cat_all)")
  fresh_data
  warm_ours+=("$(time_cmd ingest)")
done
rerun=$(time_cmd ingest)
python3 -c "import json;r=json.load(open('$dir/report.json'));print('re-run report:', {k: (len(v) if isinstance(v, list) else v) for k, v in r.items()})"
echo "cold: the page cache emptied by $evicted_by"
echo "cat cold runs: ${cold_cat[*]}  ingest cold runs: ${cold_ours[*]}"
echo "cat warm runs: ${warm_cat[*]}  ingest warm runs: ${warm_ours[*]}"
cat_cold=$(median "${cold_cat[@]}") ingest_cold=$(median "${cold_ours[@]}")
cat_warm=$(median "${warm_cat[@]}") ingest_warm=$(median "${warm_ours[@]}")
echo "ingest cold: ${ingest_cold}s beside cat cold ${cat_cold}s: $(python3 -c "print(f'{$ingest_cold/$cat_cold:.2f}')")x (median of $runs)"
echo "ingest warm: ${ingest_warm}s beside cat warm ${cat_warm}s: $(python3 -c "print(f'{$ingest_warm/$cat_warm:.2f}')")x (median of $runs)"
echo "unchanged re-run: ${rerun}s"

# The peer: a usage reporter over the same transcripts, when it is installed in bench/peers
# (PEER_BIN names another installed copy); it is never fetched here.
peer_cmd=${PEER_BIN:-$(dirname "$(realpath "$0")")/peers/node_modules/.bin/ccusage}
if [[ ! -x "${peer_cmd%% *}" ]]; then
  echo "usage reporter: not installed (${peer_cmd}); no comparison"
elif HOME="$home" $peer_cmd --version > /dev/null 2>&1; then
  peer=$(time_cmd sh -c "HOME='$home' $peer_cmd daily --offline --json > '$dir/peer.json' 2> '$dir/peer.err'")
  echo "usage reporter (daily --offline --json): ${peer}s; ingest warm is $(python3 -c "print(f'{$peer/$ingest_warm:.1f}')")x faster"
else
  echo "usage reporter: could not be run (${peer_cmd})"
fi
