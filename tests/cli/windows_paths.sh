#!/usr/bin/env bash
# corvalis-cli.exe under wine with the paths Windows users give it: drive
# letters with either separator, non-ASCII names, a destination more than 260
# characters long, an extended-length ("\\?\") destination, a relative
# destination (".").  Each case
# converts one corpus PST and must write the same MSG files, byte for byte,
# as the plain case, below a per-PST folder named after the file.
# usage: windows_paths.sh CORPUS_PST_DIR WINE... CORVALIS_CLI_EXE
# Exit 0 all pass, 1 any failure, 77 skipped (no corpus or no wine).
set -uo pipefail
corpus=$1
shift
run=("$@")
pst=$corpus/aquasync__ruby-msg__attachAndInline.pst
[ -f "$pst" ] || { echo "skipped: no corpus PST in $corpus"; exit 77; }
command -v winepath > /dev/null || { echo "skipped: no wine"; exit 77; }
# Wine turns the arguments into UTF-16 from the locale's character set.
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/windows-paths.XXXXXX")
trap 'rm -rf "$work"' EXIT
win() { winepath -w "$1" 2> /dev/null; }
failures=0

# The reference: plain drive-letter paths.
mkdir -p "$work/in/Ordner-ü" "$work/plain"
cp "$pst" "$work/in/plain.pst"
cp "$pst" "$work/in/Ordner-ü/Jürgen-日本.pst"
"${run[@]}" convert --dest "$(win "$work/plain")" "$(win "$work/in/plain.pst")" > "$work/plain.txt" 2>&1 ||
  { echo "FAIL: plain paths"; sed 's/^/    /' "$work/plain.txt"; exit 1; }
reference=$work/plain/plain.pst
(cd "$reference" && find . -type f | LC_ALL=C sort) > "$work/reference.txt"
[ -s "$work/reference.txt" ] || { echo "FAIL: plain paths wrote no file"; exit 1; }

# (winepath cuts what it prints at 260 characters: the long one is built here.)
long=$work/long win_long=$(win "$work")\\long
while [ "${#win_long}" -le 300 ]; do
  long=$long/a-folder-name-of-forty-characters-------
  win_long=$win_long\\a-folder-name-of-forty-characters-------
done
mkdir -p "$long"
relative=$work/relative
mkdir -p "$relative"

# name | destination as given | PST as given | where the PST's folder lands | cwd
cases=(
  "forward slashes|$(win "$work/slashes" | tr '\\' /)|$(win "$work/in/plain.pst" | tr '\\' /)|$work/slashes/plain.pst|"
  "non-ASCII names|$(win "$work/Ziel-日本")|$(win "$work/in/Ordner-ü/Jürgen-日本.pst")|$work/Ziel-日本/Jürgen-日本.pst|"
  "destination over 260 characters|$win_long\\out|$(win "$work/in/plain.pst")|$long/out/plain.pst|"
  "extended-length destination|\\\\?\\$(win "$work/verbatim")|$(win "$work/in/plain.pst")|$work/verbatim/plain.pst|"
  "relative destination|.|$(win "$work/in/plain.pst")|$relative/plain.pst|$relative"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name dest src landed cwd <<< "$c"
  (cd "${cwd:-$work}" && "${run[@]}" convert --dest "$dest" "$src") > "$work/out.txt" 2>&1
  rc=$?
  if [ "$rc" -ne 0 ] || [ ! -d "$landed" ]; then
    echo "FAIL: $name: exit $rc, ${landed#"$work"/} $( [ -d "$landed" ] && echo made || echo missing)"
    sed 's/^/    /' "$work/out.txt" | head -n 8
    failures=$((failures + 1))
    continue
  fi
  (cd "$landed" && find . -type f | LC_ALL=C sort) > "$work/got.txt"
  if ! diff -q "$work/reference.txt" "$work/got.txt" > /dev/null; then
    echo "FAIL: $name: other files than with plain paths"
    diff "$work/reference.txt" "$work/got.txt" | head -n 10 | sed 's/^/    /'
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r f; do
    cmp -s "$reference/$f" "$landed/$f" || { echo "FAIL: $name: $f differs"; failures=$((failures + 1)); }
  done < "$work/reference.txt"
done
# --jobs records each file's output folder in the manifest when it claims it
# and when the file is done: the same folder, with the system's separator.
"${run[@]}" convert --jobs 2 --dest "$(win "$work/jobs")" "$(win "$work/in/plain.pst")" \
  > "$work/jobs.txt" 2>&1
outputs=$(cat "$work"/jobs/.corvalis/manifest-*.jsonl 2> /dev/null |
  grep -o '"output": *"[^"]*"' | sort -u | tr '\n' ' ')
if [ "$outputs" != '"output": "plain.pst\\" ' ]; then
  echo "FAIL: --jobs manifest: the output folder recorded as $outputs"
  failures=$((failures + 1))
fi
echo "windows_paths: $((${#cases[@]} + 2)) cases, $failures failed"
[ "$failures" -eq 0 ]
