#!/usr/bin/env bash
# Converts every corpus PST with corvalis-cli and checks each output with the
# independent readers: conversion-check (libpff's inventory against
# msgreader's inventory of the MSG tree) and msg-structure on every MSG.
# usage: convert_corpus.sh CORVALIS_CLI SHARED_DIR [WORK_DIR]
# Exit 0 all pass, 1 any difference, 77 skipped (no corpus or oracles).
set -uo pipefail
cli=$1
shared=$2
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/corvalis-conformance.XXXXXX")}
oracles=$shared/oracles/bin
cache=${CORVALIS_ORACLES_HOME:-/var/tmp/corvalis-oracles}
if [ ! -d "$shared/corpus/pst" ] || [ ! -x "$oracles/conversion-check" ] || [ ! -d "$cache/node" ]; then
  echo "skipped: corpus or oracles not present ($shared, $cache)"
  exit 77
fi
codepages=$shared/corpus/expected/CODEPAGES.tsv
known=$(dirname "$0")/known_differences.tsv
known_pass=0
mkdir -p "$work"
fail=0 pass=0 total=0
failed_names=()
for pst in "$shared"/corpus/pst/*.pst; do
  name=$(basename "$pst")
  total=$((total + 1))
  out=$work/$name.out
  rm -rf "$out" && mkdir -p "$out"
  "$cli" convert --dest "$out" --json "$out.json" "$pst" > "$out.cli.txt" 2>&1
  rc=$?
  cp=$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' "$codepages" 2> /dev/null)
  top=$out/$name
  if [ ! -d "$top" ]; then
    echo "FAIL $name: no output folder (corvalis-cli exit $rc)"
    fail=$((fail + 1)); failed_names+=("$name"); continue
  fi
  if ! PST_CODEPAGE=${cp:-} "$oracles/conversion-check" "$pst" "$top" > "$out.check.txt" 2>&1; then
    # A difference listed in known_differences.tsv is one where libpff has been
    # shown wrong by a second reader; it passes only when the diff is exactly that.
    grep -E $'^[-+](MSG\t|/)' "$out.check.txt" | LC_ALL=C sort > "$out.diff.txt"
    awk -F'\t' -v n="$name" '$1 == n { sub(/^[^\t]*\t/, ""); print }' "$known" | LC_ALL=C sort > "$out.known.txt"
    if [ -s "$out.diff.txt" ] && cmp -s "$out.diff.txt" "$out.known.txt" && [ "$rc" -eq 0 ]; then
      echo "pass $name: only the known libpff difference ($(wc -l < "$out.diff.txt") lines)"
      pass=$((pass + 1)); known_pass=$((known_pass + 1)); continue
    fi
    echo "FAIL $name: conversion-check (corvalis-cli exit $rc)"
    sed 's/^/    /' "$out.check.txt" | head -n 20
    fail=$((fail + 1)); failed_names+=("$name"); continue
  fi
  if [ "$rc" -ne 0 ]; then
    echo "FAIL $name: corvalis-cli exit $rc"
    sed 's/^/    /' "$out.cli.txt" | head -n 10
    fail=$((fail + 1)); failed_names+=("$name"); continue
  fi
  pass=$((pass + 1))
done

# MSG structure over every file produced, two at a time.
msgs=$(find "$work" -type f -name '*.msg' | wc -l)
find "$work" -type f -name '*.msg' -print0 |
  xargs -0 -r -n 1 -P "$(nproc)" sh -c '"$1" -q "$2" > /dev/null 2>&1 || echo "$2"' sh "$oracles/msg-structure" > "$work/invalid.txt"
bad=$(wc -l < "$work/invalid.txt")
while IFS= read -r m; do
  echo "INVALID MSG: ${m#"$work"/}"
  "$oracles/msg-structure" -q "$m" 2>&1 | grep -E '^(ERROR|result)' | head -n 5 | sed 's/^/    /'
done < "$work/invalid.txt"

echo "conversion-check: $pass of $total PST files pass ($known_pass with a known libpff difference only)"
echo "msg-structure: $((msgs - bad)) of $msgs MSG files OK"
[ "$fail" -eq 0 ] && [ "$bad" -eq 0 ]
