#!/usr/bin/env bash
# The large-job figures of corvalis-cli convert on this machine:
#   - the speed-up of --jobs 2 over --jobs 1 (best wall time of N runs each),
#   - the time a --resume takes after a run killed (SIGKILL) half-way,
# over generated PST files (pst_bench --synthetic: M messages each, a 5 KB
# body, two recipients and a 2 KB attachment per message), and the --jobs
# figures over the shared corpus too when it is there.
# usage: bench_jobs.sh [-n RUNS] CORVALIS_CLI PST_BENCH [FILES [MESSAGES]]
set -euo pipefail
rep=3
if [ "${1:-}" = "-n" ]; then rep=$2; shift 2; fi
cli=${1:?usage: bench_jobs.sh [-n RUNS] CORVALIS_CLI PST_BENCH [FILES [MESSAGES]]}
gen=${2:?usage: bench_jobs.sh [-n RUNS] CORVALIS_CLI PST_BENCH [FILES [MESSAGES]]}
files=${3:-4}
messages=${4:-2000}
here=$(cd "$(dirname "$0")" && pwd)
corpus=${CORVALIS_SHARED_DIR:-$here/../../../shared}/corpus/pst
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/in"
TMPDIR=$work "$gen" -n 1 --synthetic "$messages" > /dev/null
for k in $(seq "$files"); do
  cp "$work/pst_bench_synthetic_$messages.pst" "$work/in/generated-$k.pst"
done
rm "$work/pst_bench_synthetic_$messages.pst"
cat "$work"/in/*.pst > /dev/null  # warm cache

now() { date +%s.%N; }
best_of() {  # jobs input -> best wall seconds
  local jobs=$1 input=$2 best=
  for _ in $(seq "$rep"); do
    rm -rf "$work/out" && mkdir "$work/out"
    local t0 t1
    t0=$(now)
    "$cli" convert --jobs "$jobs" --dest "$work/out" "$input" > /dev/null 2>&1
    t1=$(now)
    best=$(awk -v a="${best:-1e9}" -v b="$(awk "BEGIN { print $t1 - $t0 }")" 'BEGIN { print (b < a) ? b : a }')
  done
  echo "$best"
}
report() {  # label input
  local one two
  one=$(best_of 1 "$2")
  two=$(best_of 2 "$2")
  printf '%s\t--jobs 1 %.2f s\t--jobs 2 %.2f s\tspeed-up %.2f\n' "$1" "$one" "$two" \
    "$(awk "BEGIN { print $one / $two }")"
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
report "$files generated PST files of $messages messages ($(du -sh "$work/in" | cut -f1))" "$work/in"
if [ -d "$corpus" ]; then
  report "shared corpus ($(ls "$corpus"/*.pst | wc -l) PST files)" "$corpus"
fi

# Resume after a kill half-way through the generated files.
total=$((files * messages))
rm -rf "$work/out" && mkdir "$work/out"
"$cli" convert --jobs 2 --dest "$work/out" "$work/in" > /dev/null 2>&1 &
pid=$!
while kill -0 "$pid" 2> /dev/null && [ "$(find "$work/out" -name '*.msg' | wc -l)" -lt $((total / 2)) ]; do
  sleep 0.05
done
kill -9 "$pid" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
had=$(find "$work/out" -name '*.msg' | wc -l)
t0=$(now)
"$cli" convert --resume --jobs 2 --dest "$work/out" "$work/in" > /dev/null 2>&1
t1=$(now)
printf 'resume after SIGKILL with %d of %d items written: %.2f s (--jobs 2)\n' "$had" "$total" \
  "$(awk "BEGIN { print $t1 - $t0 }")"
