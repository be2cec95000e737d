#!/usr/bin/env bash
# First ingestion of a generated 2 GB / 5,000-file home, cold and warm, beside `cat` over the
# same transcript files; an unchanged re-run; and a usage reporter over the same home.
#
#   session_ingest.sh HARNESS SESSION_FIXTURE
#
# BENCH_DIR (default /tmp/dunmarrow-session-bench) keeps the generated home between runs;
# BENCH_BYTES and BENCH_FILES change its size. Cold runs drop the files from the page cache
# first (posix_fadvise DONTNEED, which needs no privileges).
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

evict
cat_cold=$(time_cmd sh -c "xargs -0 cat < '$list' > /dev/null")
cat_warm=$(time_cmd sh -c "xargs -0 cat < '$list' > /dev/null")
echo "cat cold: ${cat_cold}s  warm: ${cat_warm}s"

fresh_data
evict
ingest_cold=$(time_cmd ingest)
python3 -c "import json;r=json.load(open('$dir/report.json'));print('report:', {k: (len(v) if isinstance(v, list) else v) for k, v in r.items()})"
fresh_data
ingest_warm=$(time_cmd ingest)
rerun=$(time_cmd ingest)
python3 -c "import json;r=json.load(open('$dir/report.json'));print('re-run report:', {k: (len(v) if isinstance(v, list) else v) for k, v in r.items()})"
echo "ingest cold: ${ingest_cold}s ($(python3 -c "print(f'{$ingest_cold/$cat_cold:.2f}')")x cat cold)"
echo "ingest warm: ${ingest_warm}s ($(python3 -c "print(f'{$ingest_warm/$cat_warm:.2f}')")x cat warm)"
echo "unchanged re-run: ${rerun}s"

# The peer: a usage reporter over the same transcripts. PEER_BIN points at an installed copy
# (so npx's own start-up is not measured); otherwise npx fetches it from the npm registry.
peer_cmd=${PEER_BIN:-npx --yes ccusage@18}
if HOME="$home" $peer_cmd --version > /dev/null 2>&1; then
  peer=$(time_cmd sh -c "HOME='$home' $peer_cmd daily --offline --json > '$dir/peer.json' 2> '$dir/peer.err'")
  echo "usage reporter (daily --offline --json): ${peer}s; ingest warm is $(python3 -c "print(f'{$peer/$ingest_warm:.1f}')")x faster"
else
  echo "usage reporter: could not be run (${peer_cmd})"
fi
