#!/usr/bin/env bash
#SBATCH --job-name=corvalis-convert
#SBATCH --cpus-per-task=1
# One task of a Slurm array job that converts a PST list into one shared
# destination: task I of N converts the I-th of N parts of the list (balanced
# by bytes) and records what it did in the destination's manifest. A task that
# is run again (requeued, or the whole array resubmitted) goes on where it was
# left: --resume skips what is recorded complete and finishes the rest.
#
# usage: sbatch --array=1-N [--cpus-per-task=C] \
#          --export=ALL,CORVALIS_SHARDS=N[,CORVALIS_CLI=PATH][,CORVALIS_LOG_DIR=DIR] \
#          scripts/slurm/convert-array.sbatch --dest DEST [convert options] PATH...
# (scripts/slurm/run does this and waits.) Array ids must run from 1 to N,
# the parts' numbers.
#   CORVALIS_CLI      the corvalis-cli to run (default: corvalis-cli on PATH)
#   CORVALIS_LOG_DIR  when set, each task writes its session log and --json
#                     summary there as log-JOB_TASK.txt and summary-JOB_TASK.json
# Each task converts up to --cpus-per-task PST files at once (--jobs).
set -euo pipefail
: "${SLURM_ARRAY_TASK_ID:?run this as an array job (sbatch --array=1-N)}"
N=${CORVALIS_SHARDS:-${SLURM_ARRAY_TASK_COUNT:?}}
if [ "${SLURM_ARRAY_TASK_MIN:-1}" != 1 ]; then
  echo "convert-array: array ids must start at 1 (--array=1-$N)" >&2
  exit 2
fi
cli=${CORVALIS_CLI:-corvalis-cli}
extra=(--jobs "${SLURM_CPUS_PER_TASK:-1}")
if [ -n "${CORVALIS_LOG_DIR:-}" ]; then
  mkdir -p "$CORVALIS_LOG_DIR"
  tag=${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}
  extra+=(--log "$CORVALIS_LOG_DIR/log-$tag.txt" --json "$CORVALIS_LOG_DIR/summary-$tag.json")
fi
exec "$cli" convert --resume --shard "$SLURM_ARRAY_TASK_ID/$N" "${extra[@]}" "$@"
