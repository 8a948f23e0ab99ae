#!/usr/bin/env bash
# Times corvalis-cli convert over a set of PST files (default: the whole shared
# corpus) against readpst -m and the other peers timed by the oracles'
# pst-perf-all, on the same files, best of N runs.
# usage: bench_convert.sh [-n N] CORVALIS_CLI [FILE.pst...]
# Prints one TSV line per tool: files, items, wall seconds, items/s, peak RSS.
#   corvalis-one-run   one corvalis-cli convert over all files (how it is used)
#   corvalis-per-file  one corvalis-cli convert per file (like the peers' loop)
set -euo pipefail
rep=3
if [ "${1:-}" = "-n" ]; then rep=$2; shift 2; fi
cli=${1:?usage: bench_convert.sh [-n N] CORVALIS_CLI [FILE.pst...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
shared=${CORVALIS_SHARED_DIR:-$here/../../../shared}
if [ $# -eq 0 ]; then
  set -- "$shared"/corpus/pst/*.pst
fi
[ -x /usr/bin/time ] || { echo "bench_convert: needs /usr/bin/time (package time)" >&2; exit 2; }
for f in "$@"; do cat "$f" > /dev/null; done  # warm cache, as pst-perf-all does

bytes=0
for f in "$@"; do bytes=$((bytes + $(stat -c %s "$f"))); done

# seconds since the epoch with nanoseconds
now() { date +%s.%N; }

run_mode() {  # mode -> "wall rss items out_mb" of the best run
  local mode=$1 best= rss=0 items=0 outmb=0
  shift
  for _ in $(seq "$rep"); do
    local d
    d=$(mktemp -d "${TMPDIR:-/tmp}/corvalis-bench.XXXXXX")
    local t0 t1
    t0=$(now)
    if [ "$mode" = one ]; then
      /usr/bin/time -v -o "$d.time" "$cli" convert --dest "$d" --json "$d.json" "$@" > /dev/null 2>&1 || true
    else
      /usr/bin/time -v -o "$d.time" bash -c '
        cli=$1; d=$2; shift 2; n=0
        for f in "$@"; do n=$((n + 1)); mkdir -p "$d/$n"
          "$cli" convert --dest "$d/$n" --json "$d/$n.json" "$f" > /dev/null 2>&1 || true
        done' _ "$cli" "$d" "$@"
    fi
    t1=$(now)
    local w r
    w=$(echo "$t1 - $t0" | bc -l)
    r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$d.time")
    items=$({ cat "$d".json "$d"/*.json 2> /dev/null || true; } | grep -o '"saved": [0-9]*' | awk '{ s += $2 } END { print s + 0 }')
    outmb=$(du -sm "$d" | cut -f1)
    if [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$w; fi
    [ "$r" -gt "$rss" ] && rss=$r
    rm -rf "$d" "$d.time" "$d.json"
  done
  echo "$best $rss $items $outmb"
}

printf 'tool\tfiles\tbytes\titems\twall_s\titems_per_s\tMB_per_s\tpeak_rss_KiB\tms_per_item\tout_MB\n'
for mode in one per-file; do
  read -r w r n o < <(run_mode "$mode" "$@")
  awk -v t="corvalis-$mode" -v nf="$#" -v b="$bytes" -v n="$n" -v w="$w" -v r="$r" -v o="$o" 'BEGIN {
    printf "%s\t%d\t%d\t%d\t%.3f\t%.0f\t%.2f\t%d\t%.2f\t%d\n", t (t ~ /one$/ ? "-run" : ""), nf, b, n, w, n / w, b / 1048576 / w, r, 1000 * w / n, o }'
done
if [ -x "$shared/oracles/bin/pst-perf-all" ]; then
  "$shared/oracles/bin/pst-perf-all" -n "$rep" "$@" | tail -n +2
else
  echo "bench_convert: $shared/oracles not present; peers not timed" >&2
fi
