#!/usr/bin/env bash
# The cluster run end to end on this machine: brings up a one-node Slurm
# cluster (scripts/slurm/cluster), converts the corpus as a 3-task array job
# into one destination (scripts/slurm/run), and checks that the merged result
# is what one corvalis-cli convert writes (same folders, files and contents)
# and that summary counts every item. Stops the cluster it started.
# Skips (exit 0, says so) without ../shared or without root.
# usage: slurm_array.sh CORVALIS_CLI CORPUS_PST_DIR
set -uo pipefail
source "$(dirname "$0")/../lib/tree.sh"
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$2
here=$(cd "$(dirname "$0")" && pwd)
slurm=$here/../../scripts/slurm
if [ ! -d "$corpus" ]; then
  echo "slurm_array: no corpus at $corpus; skipped"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm_array: needs root (slurmd); skipped"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/slurm-array.XXXXXX")
chmod 755 "$work"
export CORVALIS_SLURM_DIR=$work/cluster
# Ports of our own, so a cluster of another checkout on this machine is not met.
export CORVALIS_SLURM_PORT=$((20000 + ($$ % 10000) * 2))
cleanup() {
  "$slurm/cluster" down
  rm -rf "$work"
}
trap cleanup EXIT

"$slurm/cluster" up || { echo "slurm_array: the cluster did not come up"; exit 1; }
eval "$("$slurm/cluster" env)"

mkdir -p "$work/single" "$work/array"
"$cli" convert --dest "$work/single" "$corpus" > /dev/null 2>&1 || fail "single run: exit $?"
start=$(date +%s.%N)
"$slurm/run" -n 3 --cli "$cli" --sbatch --time=10 --dest "$work/array" "$corpus" > "$work/run.out" 2>&1 ||
  { fail "array run: exit $?"; cat "$work/run.out"; }
end=$(date +%s.%N)
echo "slurm_array: 3-task array over the corpus: $(awk "BEGIN { printf \"%.1f\", $end - $start }") s wall (submit to summary)"
grep "wall time" "$work/run.out"

diff <(tree "$work/single") <(tree "$work/array") > "$work/diff" ||
  { fail "the array's tree differs from a single run's"; head -n 10 "$work/diff"; }
for t in 1 2 3; do
  ls "$work"/array/.corvalis/slurm-*_"$t".out > /dev/null 2>&1 || fail "task $t left no output"
done
total=$(find "$work/single" -type f -name '*.msg' | wc -l)
"$cli" summary --json "$work/array" > "$work/summary.json" || fail "summary: not every file complete"
grep -q "\"itemsCounted\": $total, \"saved\": $total, \"filteredOut\": 0, \"skipped\": 0, \"itemsFailed\": 0" \
  "$work/summary.json" || { fail "summary does not count every item ($total)"; grep totals "$work/summary.json"; }
# Three processes wrote into the destination, each its own manifest.
[ "$(ls "$work"/array/.corvalis/manifest-*.jsonl | wc -l)" -eq 3 ] || fail "expected 3 manifests"

finish slurm_array
