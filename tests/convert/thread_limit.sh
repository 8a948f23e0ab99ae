#!/usr/bin/env bash
# A process that may start no thread (a batch system's process limit): the run
# reads ahead of itself on no second thread, and converts files one at a time
# with no second worker; it never gives a file up, nor stops, because a thread
# could not be started.
# Needs root (to run as another user, whose limit counts) and setpriv.
# usage: thread_limit.sh CORVALIS_CLI PST_GEN
set -uo pipefail
cli=$1
gen=$2
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv > /dev/null; then
  echo "SKIP: needs root and setpriv"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/thread-limit.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$gen" 200 "$work/store.pst" > /dev/null || fail "pst-gen"
cp "$work/store.pst" "$work/copy.pst"
chmod 755 "$work"
chmod 644 "$work/store.pst" "$work/copy.pst"
# One file (its read-ahead thread cannot start), then two files side by side
# (the second worker cannot start): every item is saved either way.
for jobs in 1 2; do
  dest="$work/dest$jobs"
  inputs=("$work/store.pst")
  [ "$jobs" -eq 2 ] && inputs+=("$work/copy.pst")
  want=$((200 * ${#inputs[@]}))
  mkdir -m 777 "$dest"
  # exec: the shell itself may not fork under the limit.
  setpriv --reuid=65534 --regid=65534 --clear-groups bash -c \
    'ulimit -u 1; exec "$0" convert --jobs "$1" --dest "$2" --json "$2/run.json" "${@:3}" > "$2/out" 2>&1' \
    "$cli" "$jobs" "$dest" "${inputs[@]}"
  status=$?
  [ "$status" -eq 0 ] || { cat "$dest/out"; fail "--jobs $jobs: exit status $status"; }
  saved=$(find "$dest" -name '*.msg' | wc -l)
  [ "$saved" -eq "$want" ] || fail "--jobs $jobs: $saved of $want items saved"
  [ "$(grep -c '"saved": 200,' "$dest/run.json")" -eq "${#inputs[@]}" ] ||
    fail "--jobs $jobs: --json does not count 200 saved for every file"
  echo "thread_limit: --jobs $jobs: $want of $want items saved with no thread to spare"
done
