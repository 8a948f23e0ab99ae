#!/usr/bin/env bash
# Converts the ANSI code-page fixtures (cp932, cp936, cp1251, cp1250; see
# tests/pst/codepage_store.h) with corvalis-cli, once detecting the code page
# and once given it with --codepage, and checks the result with the
# independent readers:
#   conversion-check  libpff (pffexport's library) reading the PST in the same
#                     code page, against msgreader's view of our MSG tree:
#                     folder names, subjects, attachment and recipient counts;
#   msg-crosscheck    msgreader, olefile and msgconvert agree on every MSG
#                     (subjects, counts, attachment names);
#   msg-summary       msgreader shows each original text (subjects, sender,
#                     recipients, attachment name, body).
# usage: codepage_fixtures.sh CORVALIS_CLI MAKE_CODEPAGE_PSTS SHARED_DIR WORK_DIR
# Exit 0 all pass, 1 any difference, 77 skipped (no oracles).
set -uo pipefail
cli=$1 make=$2 shared=$3 work=$4
oracles=$shared/oracles/bin
cache=${CORVALIS_ORACLES_HOME:-/var/tmp/corvalis-oracles}
if [ ! -x "$oracles/conversion-check" ] || [ ! -d "$cache/node" ]; then
  echo "skipped: oracles not present ($shared, $cache)"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work/psts"
"$make" "$work/psts" || exit 1
failed=0
fail() { echo "FAIL $*"; failed=1; }
for pst in "$work"/psts/*.pst; do
  name=$(basename "$pst" .pst)
  expected=${pst%.pst}.expected
  cp=$(head -n 1 "$expected")
  for mode in detected given; do
    out=$work/$name.$mode
    mkdir -p "$out"
    opts=()
    [ "$mode" = given ] && opts=(--codepage "$cp")
    # The locale must not be what finds the code page.
    if ! env -u LC_ALL -u LC_CTYPE LANG=C "$cli" convert --dest "$out" "${opts[@]}" "$pst" \
        > "$out.cli.txt" 2>&1; then
      fail "$name ($mode): corvalis-cli failed"; sed 's/^/    /' "$out.cli.txt" | head -n 5
      continue
    fi
    if ! PST_CODEPAGE=$cp "$oracles/conversion-check" "$pst" "$out/$name.pst" > "$out.check.txt" 2>&1; then
      fail "$name ($mode): conversion-check"; sed 's/^/    /' "$out.check.txt" | head -n 20
    fi
    mapfile -d '' msgs < <(find "$out" -name '*.msg' -print0 | LC_ALL=C sort -z)
    if [ "${#msgs[@]}" -ne 4 ]; then
      fail "$name ($mode): ${#msgs[@]} MSG files, not 4"
      continue
    fi
    # msgconvert writes non-ASCII attachment names transliterated to ASCII
    # (its own habit, seen on the corpus too): that one disagreement is passed
    # over when msgconvert's name is all ASCII and msgreader's is not.
    "$oracles/msg-crosscheck" "${msgs[@]}" > "$out.cross.txt" 2>&1
    if grep -P '^\t' "$out.cross.txt" |
        grep -vP '^\tattachment names msgreader=\[.*[^\x00-\x7F].*\] msgconvert=\[[\x00-\x7F]*\]$' |
        grep -q . || ! grep -q '^DIFF\|^OK' "$out.cross.txt"; then
      fail "$name ($mode): msg-crosscheck"; sed 's/^/    /' "$out.cross.txt" | head -n 20
    fi
    "$oracles/msg-summary" "${msgs[@]}" > "$out.summary.txt" 2>&1
    while IFS= read -r line; do
      grep -qF -- "$line" "$out.summary.txt" || fail "$name ($mode): msgreader does not show: $line"
    done < <(tail -n +2 "$expected")
    [ "$failed" -eq 0 ] && echo "pass $name ($mode): $(tail -n 1 "$out.check.txt")"
  done
done
exit "$failed"
