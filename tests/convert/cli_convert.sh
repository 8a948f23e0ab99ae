#!/usr/bin/env bash
# corvalis-cli convert from the outside: argument errors (exit 2), a file that
# is not a PST (exit 1, named with the reason, the other files still
# converted), the folder search with duplicates, the log and the JSON summary.
# usage: cli_convert.sh CORVALIS_CLI CORPUS_PST_DIR
set -uo pipefail
cli=$1
corpus=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/cli-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, expected exit, command...
  local what=$1 want=$2
  shift 2
  "$@" > "$work/out" 2> "$work/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"
    sed 's/^/    /' "$work/err" | head -n 5
    failures=$((failures + 1))
  fi
}
expect_err() {  # description, text expected on stderr
  if ! grep -qF -- "$2" "$work/err"; then
    echo "FAIL: $1: stderr lacks '$2'"
    sed 's/^/    /' "$work/err" | head -n 5
    failures=$((failures + 1))
  fi
}

mkdir -p "$work/dest" "$work/in/sub" "$work/in/.hidden"
echo "not a store" > "$work/in/broken.pst"

# Bad arguments: exit 2 and a message saying what is wrong.
check "no --dest" 2 "$cli" convert "$work/in"
expect_err "no --dest" "--dest DIR is required"
check "no PATH" 2 "$cli" convert --dest "$work/dest"
check "destination without its parent" 2 "$cli" convert --dest "$work/nowhere/deeper" "$work/in"
expect_err "destination without its parent" "$work/nowhere/deeper"
[ -e "$work/nowhere" ] && { echo "FAIL: a missing parent was made"; failures=$((failures + 1)); }
echo "a file" > "$work/file"
check "destination is a file" 2 "$cli" convert --dest "$work/file" "$work/in"
expect_err "destination is a file" "$work/file"
check "missing input" 2 "$cli" convert --dest "$work/dest" "$work/none.pst"
expect_err "missing input" "$work/none.pst"
check "unknown period" 2 "$cli" convert --dest "$work/dest" --period last-week "$work/in"
check "period and range" 2 "$cli" convert --dest "$work/dest" --period all --range 2015-01-01..2015-02-01 "$work/in"
check "bad range text" 2 "$cli" convert --dest "$work/dest" --range 2015-01-01 "$work/in"
check "bad range date" 2 "$cli" convert --dest "$work/dest" --range 2015-02-30..2015-03-01 "$work/in"
check "range backwards" 2 "$cli" convert --dest "$work/dest" --range 2015-03-01..2015-03-01T00:00:00 "$work/in"
expect_err "range backwards" "Start date time cannot be greater or equal to End date time."
check "duplicate range" 2 "$cli" convert --dest "$work/dest" --range 2015-03-01..2015-03-05 --range 2015-03-01T08:00:00..2015-03-05T09:00:00 "$work/in"
expect_err "duplicate range" "Selected time range is already present in the list"
check "bad --now" 2 "$cli" convert --dest "$work/dest" --now yesterday "$work/in"
check "unknown option" 2 "$cli" convert --dest "$work/dest" --fast "$work/in"
check "bad arguments, missing destination" 2 "$cli" convert --dest "$work/new" --period last-week "$work/in"
[ -e "$work/new" ] && { echo "FAIL: bad arguments made the destination"; failures=$((failures + 1)); }
check "shard counted from 0" 2 "$cli" convert --dest "$work/dest" --shard 0/2 "$work/in"
expect_err "shard counted from 0" "--shard 0/2: expected I/N with 1 <= I <= N"
check "help" 0 "$cli" convert --help
[ -z "$(ls -A "$work/dest")" ] || { echo "FAIL: bad arguments wrote output"; failures=$((failures + 1)); }

# A missing destination whose parent exists is made (and said so), also when a
# file then fails.
check "destination made" 1 "$cli" convert --dest "$work/made/" "$work/in/broken.pst"
[ -d "$work/made" ] || { echo "FAIL: the destination was not made"; failures=$((failures + 1)); }
expect_err "destination made" "made the destination folder $work/made/"

# A destination that cannot be made is refused with mkdir's own reason: a
# read-only parent (a read-only mount for root, whom permissions do not stop).
mkdir -p "$work/ro"
if [ "$(id -u)" -ne 0 ]; then
  chmod 555 "$work/ro"
  check "read-only parent" 2 "$cli" convert --dest "$work/ro/new" "$work/in/broken.pst"
  expect_err "read-only parent" "cannot make the destination folder: Permission denied"
  chmod 755 "$work/ro"
elif unshare -m true 2> /dev/null; then
  unshare -m bash -c 'mount -t tmpfs -o ro none "$1" && exec "${@:2}"' _ "$work/ro" \
    "$cli" convert --dest "$work/ro/new" "$work/in/broken.pst" > "$work/out" 2> "$work/err"
  [ $? -eq 2 ] || { echo "FAIL: read-only parent: not refused"; failures=$((failures + 1)); }
  expect_err "read-only parent" "cannot make the destination folder: Read-only file system"
else
  echo "read-only parent: not shown (root without mount namespaces)"
fi

# The summary is written whole or not at all: a file-size limit that stops it
# half-way leaves the earlier summary as it was, and no temporary behind.
mkdir -p "$work/dest3" "$work/many"
for i in $(seq 1 30); do echo "not a store" > "$work/many/b$i.pst"; done
echo '{"earlier": true}' > "$work/keep.json"
# (stderr goes to a pipe, which the limit does not cut)
check "summary cut by a size limit" 1 bash -c 'set -o pipefail; trap "" XFSZ; ulimit -f 4; "$@" 2>&1 | tail -n 1 >&2' _ \
  "$cli" convert --dest "$work/dest3" --json "$work/keep.json" "$work/many"
expect_err "summary cut by a size limit" "cannot write the summary"
grep -qF '"earlier": true' "$work/keep.json" && ! ls -A "$work" | grep -q '^\.corvalis-' ||
  { echo "FAIL: summary left half-written"; head -c 300 "$work/keep.json"; failures=$((failures + 1)); }

# A damaged file among good ones: exit 1, named with its reason; the rest converted.
if [ -d "$corpus" ]; then
  cp "$corpus/hughbe__PstReader__four_nesting_levels.pst" "$work/in/sub/one.pst"
  cp "$corpus/hughbe__PstReader__four_nesting_levels.pst" "$work/in/.hidden/Two.PST"
  ln -s "$work/in/sub/one.pst" "$work/in/sub/ONE-link.pst"
  check "damaged file" 1 "$cli" convert --dest "$work/dest" --log "$work/log.txt" --json "$work/summary.json" \
    --now 2015-03-04T10:30:00 "$work/in" "$work/in/sub/one.pst" "$work/IN/../in/broken.pst"
  expect_err "damaged file" "$work/in/broken.pst"
  n=$(find "$work/dest" -name '*.msg' | wc -l)
  # one.pst and Two.PST (hidden folder): two stores of one item each; one.pst
  # given twice, the link to it and broken.pst given twice count once.
  [ "$n" -eq 2 ] || { echo "FAIL: expected 2 MSG files, found $n"; find "$work/dest"; failures=$((failures + 1)); }
  grep -q '"error": null' "$work/summary.json" && grep -q '"saved": 1' "$work/summary.json" &&
    grep -q '"exitStatus": 1' "$work/summary.json" && [ "$(grep -c '"pst":' "$work/summary.json")" -eq 3 ] ||
    { echo "FAIL: summary"; cat "$work/summary.json"; failures=$((failures + 1)); }
  log=$(iconv -f UTF-16LE -t UTF-8 "$work/log.txt" | tr -d '\r')
  grep -q "Conversion process start for pst file at: Wednesday, March 04, 2015, 10-30-00" <<< "$log" &&
    grep -q "broken.pst File could not be opened: " <<< "$log" &&
    grep -q "Conversion of pst files completed.$" <<< "$log" ||
    { echo "FAIL: log"; echo "$log" | head -n 20; failures=$((failures + 1)); }

  # Every item filtered out: exit 0, nothing written but the folders of the tree.
  check "all filtered" 0 "$cli" convert --dest "$work/dest2" --period last-1-week --now 2015-03-04 "$work/in/sub/one.pst"
  [ "$(find "$work/dest2" -name '*.msg' | wc -l)" -eq 0 ] || { echo "FAIL: filtered items written"; failures=$((failures + 1)); }

  # Names that differ only in letter case are two files: both are converted.
  mkdir -p "$work/cased" "$work/dest3"
  cp "$corpus/hughbe__PstReader__four_nesting_levels.pst" "$work/cased/A.pst"
  cp "$corpus/hughbe__PstReader__four_nesting_levels.pst" "$work/cased/a.pst"
  check "A.pst and a.pst" 0 "$cli" convert --dest "$work/dest3" "$work/cased"
  [ "$(find "$work/dest3" -name '*.msg' | wc -l)" -eq 2 ] && [ -d "$work/dest3/A.pst" ] && [ -d "$work/dest3/a.pst" ] ||
    { echo "FAIL: A.pst and a.pst not both converted"; find "$work/dest3"; failures=$((failures + 1)); }

  # A day without a time is the whole day: FROM from 00:00:00, TO to 23:59:59.
  quick="$corpus/hughbe__PstReader__2003_no-encryption_quickquick.pst"
  for range in 2012-07-24..2012-07-24 2012-07-23..2012-07-24 2012-07-24T00:00:00..2012-07-24; do
    rm -rf "$work/dest4" && mkdir -p "$work/dest4"
    TZ=UTC check "whole days $range" 0 "$cli" convert --dest "$work/dest4" --range "$range" "$quick"
    all=$(find "$work/dest4" -name '*.msg' | wc -l)
    late=$(find "$work/dest4" -name '2012-07-24-17-41-*.msg' | wc -l)
    [ "$late" -eq 10 ] && [ "$all" -ge 10 ] ||
      { echo "FAIL: --range $range saved $late items of 24 July 17:41 ($all in all), expected 10"; failures=$((failures + 1)); }
  done
else
  echo "corpus not present: damaged-file case skipped"
fi

# summary counts folders that could not be read apart from items that could
# not be saved, as convert's completion text and --json do; a record of an
# earlier version (without those counts) is still read.
mkdir -p "$work/sum/.corvalis"
{
  printf '%s\n' '{"source": "/in/cut.pst", "size": 10, "mtimeNs": 1, "output": "cut.pst/", "state": "failed", "filter": "", "itemsCounted": 90, "saved": 20, "filteredOut": 0, "skipped": 0, "failed": 2, "foldersNotRead": 1, "itemsInFoldersNotRead": 68, "error": "", "host": "h", "pid": 1, "timeNs": 5}'
  printf '%s\n' '{"source": "/in/old.pst", "size": 10, "mtimeNs": 1, "output": "old.pst/", "state": "complete", "filter": "", "itemsCounted": 3, "saved": 3, "filteredOut": 0, "skipped": 0, "failed": 0, "error": "", "host": "h", "pid": 1, "timeNs": 5}'
} > "$work/sum/.corvalis/manifest-h-1-5.jsonl"
check "summary with a folder not read" 1 "$cli" summary "$work/sum"
grep -qF "failed   /in/cut.pst -> $work/sum/cut.pst/: 20 of 90 items saved, 2 failed, 1 folder(s) with 68 item(s) could not be read" "$work/out" &&
  grep -qF "93 item(s): 23 saved, 0 filtered out, 0 skipped, 2 failed, 1 folder(s) with 68 item(s) could not be read" "$work/out" ||
  { echo "FAIL: summary text"; cat "$work/out"; failures=$((failures + 1)); }
check "summary --json with a folder not read" 1 "$cli" summary --json "$work/sum"
grep -qF '"itemsFailed": 2, "foldersNotRead": 1, "itemsInFoldersNotRead": 68' "$work/out" ||
  { echo "FAIL: summary --json"; cat "$work/out"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "cli_convert: all checks passed"
[ "$failures" -eq 0 ]
