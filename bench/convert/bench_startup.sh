#!/usr/bin/env bash
# What a fresh corvalis-cli process costs when scripts call it once per PST file:
#   - one-item: a PST file of one item converted by a fresh `corvalis-cli
#     convert` (wall time of each process: best and median of N);
#   - per-file loop: every corpus PST converted by a process of its own, by
#     corvalis-cli and by `readpst -m` (flags as the oracles' pst-perf-all),
#     measured in turn in each round (best of N each, and their ratio).
# A second corvalis-cli (an older build) may be given: it is measured in the
# same rounds, so that before and after are compared under the same load.
# Output folders are made before the clock starts; the wall clock is bash's
# own (EPOCHREALTIME), so no process is started to read it.
# usage: bench_startup.sh [-n ROUNDS] CORVALIS_CLI [OTHER_CORVALIS_CLI]
set -euo pipefail
rounds=15
if [ "${1:-}" = "-n" ]; then rounds=$2; shift 2; fi
clis=("${@:?usage: bench_startup.sh [-n ROUNDS] CORVALIS_CLI [OTHER_CORVALIS_CLI]}")
here=$(cd "$(dirname "$0")" && pwd)
shared=${CORVALIS_SHARED_DIR:-$here/../../../shared}
one=${CORVALIS_ONE_ITEM_PST:-$shared/corpus/pst/hughbe__PstReader__multiple_to_cc.pst}
psts=("$shared"/corpus/pst/*.pst)
[ -f "$one" ] || { echo "bench_startup: $one not found" >&2; exit 2; }
command -v readpst > /dev/null || echo "bench_startup: readpst (pst-utils) not found; not timed" >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$one" "${psts[@]}" > /dev/null  # warm cache

# The processor time (user + system, microseconds) of every child this shell
# has waited for, into child_cpu, read without starting a process or a
# subshell (whose time would count). On a busy machine the wall times spread
# with the load; this one much less.
child_cpu=0
read_child_cpu() {
  times > "$work/times"
  local shell_line user sys
  { read -r shell_line; read -r user sys; } < "$work/times"
  add_usec "$user" 0
  add_usec "$sys" "$usec"
  child_cpu=$usec
}
add_usec() {  # 1m2.345s, to add it to -> usec
  local m=${1%%m*} rest=${1#*m}
  rest=${rest%s}
  local sec=${rest%[.,]*} frac=${rest#*[.,]}000000
  usec=$(($2 + (10#$m * 60 + 10#$sec) * 1000000 + 10#${frac:0:6}))
}

# One fresh process converting the one-item PST (or, for "floor", a process
# that does nothing: what starting any process costs here); appends its wall
# time to FILE and its processor time to FILE.cpu, in microseconds.
time_one() {  # cli file
  rm -rf "$work/one" && mkdir "$work/one"
  local t0 t1
  read_child_cpu
  local c0=$child_cpu
  t0=${EPOCHREALTIME/[.,]/}
  if [ "$1" = floor ]; then
    /bin/true
  else
    "$1" convert --dest "$work/one" "$one" > /dev/null 2>&1
  fi
  t1=${EPOCHREALTIME/[.,]/}
  read_child_cpu
  echo $((t1 - t0)) >> "$2"
  echo $((child_cpu - c0)) >> "$2.cpu"
}

# The corpus, one process per PST file; appends as time_one does.
time_loop() {  # tool file
  rm -rf "$work/loop" && mkdir "$work/loop"
  local n
  for n in "${!psts[@]}"; do mkdir "$work/loop/$n"; done
  local t0 t1
  read_child_cpu
  local c0=$child_cpu
  t0=${EPOCHREALTIME/[.,]/}
  for n in "${!psts[@]}"; do
    if [ "$1" = readpst ]; then
      readpst -j 0 -D -m -b -q -o "$work/loop/$n" "${psts[$n]}" > /dev/null 2>&1 || true
    else
      "$1" convert --dest "$work/loop/$n" "${psts[$n]}" > /dev/null 2>&1 || true
    fi
  done
  t1=${EPOCHREALTIME/[.,]/}
  read_child_cpu
  echo $((t1 - t0)) >> "$2"
  echo $((child_cpu - c0)) >> "$2.cpu"
}

# best and median wall time, and median processor time (ms), of the
# microsecond figures in FILE and FILE.cpu
stats() {
  local m
  m=$(sort -n "$1.cpu" | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }')
  sort -n "$1" | awk -v c="$m" '{ v[NR] = $1 } END { printf "%.2f\t%.2f\t%s", v[1] / 1000, v[int((NR + 1) / 2)] / 1000, c }'
}

tools=("${clis[@]}")
command -v readpst > /dev/null && tools+=(readpst)
for r in $(seq "$rounds"); do
  for _ in 1 2 3; do time_one floor "$work/floor"; done
  for k in "${!clis[@]}"; do
    for _ in 1 2 3; do time_one "${clis[$k]}" "$work/one-$k"; done
  done
  for k in "${!tools[@]}"; do time_loop "${tools[$k]}" "$work/loop-$k"; done
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"
printf 'measure\ttool\tbest_ms\tmedian_ms\tmedian_cpu_ms\n'
printf 'process that does nothing\t/bin/true\t%s\n' "$(stats "$work/floor")"
for k in "${!clis[@]}"; do
  printf 'one-item process\t%s\t%s\n' "${clis[$k]}" "$(stats "$work/one-$k")"
done
for k in "${!tools[@]}"; do
  printf 'per-file loop (%d files)\t%s\t%s\n' "${#psts[@]}" "${tools[$k]}" "$(stats "$work/loop-$k")"
done
if command -v readpst > /dev/null; then
  peer=$(sort -n "$work/loop-$((${#tools[@]} - 1))" | head -n 1)
  for k in "${!clis[@]}"; do
    ours=$(sort -n "$work/loop-$k" | head -n 1)
    awk -v t="${clis[$k]}" -v a="$peer" -v b="$ours" \
      'BEGIN { printf "readpst -m / corvalis-cli per-file loop (best)\t%s\t%.1fx\n", t, a / b }'
  done
fi
