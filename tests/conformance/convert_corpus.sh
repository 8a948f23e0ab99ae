#!/usr/bin/env bash
# Converts every corpus PST with corvalis-cli and checks each output with the
# independent readers: conversion-check (libpff's inventory against
# msgreader's inventory of the MSG tree) and msg-structure on every MSG.
# usage: convert_corpus.sh CORVALIS_CLI SHARED_DIR [WORK_DIR]
# Exit 0 all pass, 1 any difference, 77 skipped (no corpus or oracles).
# PSTs are checked in parallel, one per core.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--one" ]; then
  # One PST: convert, check, and print one result line ("pass"/"known"/"FAIL")
  # followed by indented details.
  cli=$2 shared=$3 work=$4 pst=$5
  oracles=$shared/oracles/bin
  name=$(basename "$pst")
  out=$work/$name.out
  rm -rf "$out" && mkdir -p "$out"
  "$cli" convert --dest "$out" --json "$out.json" "$pst" > "$out.cli.txt" 2>&1
  rc=$?
  cp=$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' "$shared/corpus/expected/CODEPAGES.tsv" 2> /dev/null)
  top=$out/$name
  if [ ! -d "$top" ]; then
    echo "FAIL $name: no output folder (corvalis-cli exit $rc)"
    exit 0
  fi
  if ! PST_CODEPAGE=${cp:-} "$oracles/conversion-check" "$pst" "$top" > "$out.check.txt" 2>&1; then
    # A difference listed in known_differences.tsv is one where libpff has been
    # shown wrong by a second reader; it passes only when the diff is exactly that.
    grep -E $'^[-+](MSG\t|/)' "$out.check.txt" | LC_ALL=C sort > "$out.diff.txt"
    awk -F'\t' -v n="$name" '$1 == n { sub(/^[^\t]*\t/, ""); print }' "$here/known_differences.tsv" |
      LC_ALL=C sort > "$out.known.txt"
    if [ -s "$out.diff.txt" ] && cmp -s "$out.diff.txt" "$out.known.txt" && [ "$rc" -eq 0 ]; then
      echo "known $name: only the known libpff difference ($(wc -l < "$out.diff.txt") lines)"
      exit 0
    fi
    echo "FAIL $name: conversion-check (corvalis-cli exit $rc)"
    sed 's/^/    /' "$out.check.txt" | head -n 20
    exit 0
  fi
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $name: corvalis-cli exit $rc"
    sed 's/^/    /' "$out.cli.txt" | head -n 10
    exit 0
  fi
  echo "pass $name: $(tail -n 1 "$out.check.txt")"
  exit 0
fi

cli=$1
shared=$2
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/corvalis-conformance.XXXXXX")}
oracles=$shared/oracles/bin
cache=${CORVALIS_ORACLES_HOME:-/var/tmp/corvalis-oracles}
if [ ! -d "$shared/corpus/pst" ] || [ ! -x "$oracles/conversion-check" ] || [ ! -d "$cache/node" ]; then
  echo "skipped: corpus or oracles not present ($shared, $cache)"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
jobs=$(nproc)

find "$shared/corpus/pst" -maxdepth 1 -name '*.pst' -print0 | LC_ALL=C sort -z |
  xargs -0 -r -n 1 -P "$jobs" bash "$here/convert_corpus.sh" --one "$cli" "$shared" "$work" > "$work/results.txt"
grep -v '^ ' "$work/results.txt" | LC_ALL=C sort -k2
grep -q '^FAIL' "$work/results.txt" && grep -A20 '^FAIL' "$work/results.txt" | grep '^ '
total=$(find "$shared/corpus/pst" -maxdepth 1 -name '*.pst' | wc -l)
pass=$(grep -c '^pass' "$work/results.txt")
known=$(grep -c '^known' "$work/results.txt")

# MSG structure over every file produced: the olefile check loaded once and
# run on each file in one process (it takes one file per call), naming those
# it finds invalid.
msgs=$(find "$work" -type f -name '*.msg' | wc -l)
find "$work" -type f -name '*.msg' -print0 |
  /usr/bin/python3 "$here/each_msg_structure.py" "$oracles/msg-structure" > "$work/invalid.txt"
bad=$(wc -l < "$work/invalid.txt")
while IFS= read -r m; do
  echo "INVALID MSG: ${m#"$work"/}"
  "$oracles/msg-structure" -q "$m" 2>&1 | grep -E '^(ERROR|result)' | head -n 5 | sed 's/^/    /'
done < "$work/invalid.txt"

echo "conversion-check: $((pass + known)) of $total PST files pass ($known with a known libpff difference only)"
echo "msg-structure: $((msgs - bad)) of $msgs MSG files OK"
[ $((pass + known)) -eq "$total" ] && [ "$bad" -eq 0 ]
