#!/usr/bin/env bash
# A process that may start no thread (a batch system's process limit): the run
# reads ahead of itself on no second thread and converts every item alone; it
# never gives the file up because a thread could not be started.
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
chmod 755 "$work"
chmod 644 "$work/store.pst"
mkdir -m 777 "$work/dest"
# exec: the shell itself may not fork under the limit.
setpriv --reuid=65534 --regid=65534 --clear-groups bash -c \
  'ulimit -u 1; exec "$0" convert --jobs 1 --dest "$1" --json "$1/run.json" "$2" > "$1/out" 2>&1' \
  "$cli" "$work/dest" "$work/store.pst"
status=$?
[ "$status" -eq 0 ] || { cat "$work/dest/out"; fail "exit status $status"; }
saved=$(find "$work/dest" -name '*.msg' | wc -l)
[ "$saved" -eq 200 ] || fail "$saved of 200 items saved"
grep -q '"saved": 200' "$work/dest/run.json" || fail "--json does not count 200 saved"
echo "thread_limit: 200 of 200 items saved with no thread to spare"
