#!/usr/bin/env bash
# Converts every corpus PST with the Windows corvalis-cli.exe under wine and
# with the Linux corvalis-cli, and checks that both write the same MSG files,
# byte for byte, under the same names, and the same session log lines with the
# paths taken out (the Windows run is given drive-letter paths).
# usage: windows_corpus.sh LINUX_CLI SHARED_DIR WORK_DIR WINE... WINDOWS_CLI
# Exit 0 same, 1 any difference, 77 skipped (no corpus, Linux build or wine).
set -uo pipefail
linux_cli=$1 shared=$2 work=$3
shift 3
windows=("$@")
corpus=$shared/corpus/pst
if [ ! -d "$corpus" ]; then
  echo "skipped: no corpus in $shared"
  exit 77
fi
# Without "..": the programs show the PST paths they are given made absolute.
corpus=$(cd "$corpus" && pwd)
if [ ! -x "$linux_cli" ]; then
  echo "skipped: no Linux corvalis-cli to compare with ('$linux_cli'; run scripts/build first)"
  exit 77
fi
winepath=$(command -v winepath || true)
if [ -z "$winepath" ] || ! "${windows[@]:0:${#windows[@]}-1}" cmd /c exit > /dev/null 2>&1; then
  echo "skipped: wine does not run here"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
work=$(cd "$work" && pwd)
mapfile -t psts < <(find "$corpus" -maxdepth 1 -name '*.pst' | LC_ALL=C sort)
# Windows paths for the same files: Z:\... is the host's root under wine.
to_windows() { env WINEPREFIX="${WINEPREFIX:-}" "$winepath" -w "$@" 2> /dev/null; }
win_dest=$(to_windows "$work/windows/out")
mapfile -t win_psts < <(for p in "${psts[@]}"; do to_windows "$p"; done)

# One PST at a time, so that both logs list the files in the same order.
now=2026-01-02T03:04:05
export TZ=UTC
"$linux_cli" convert --jobs 1 --now "$now" --dest "$work/linux/out" --log "$work/linux/session.log" \
  "${psts[@]}" > "$work/linux/cli.txt" 2>&1
linux_rc=$?
"${windows[@]}" convert --jobs 1 --now "$now" --dest "$win_dest" \
  --log "$(to_windows "$work/windows/session.log")" "${win_psts[@]}" > "$work/windows/cli.txt" 2>&1
windows_rc=$?

status=0
if [ "$linux_rc" != "$windows_rc" ]; then
  echo "FAIL: exit status $linux_rc on Linux, $windows_rc on Windows"
  sed 's/^/    /' "$work/windows/cli.txt" | head -n 20
  status=1
fi

# Every MSG file: the same relative names, the same bytes.
list() { (cd "$1" && find . -type f -name '*.msg' | LC_ALL=C sort); }
list "$work/linux/out" > "$work/linux/files.txt"
list "$work/windows/out" > "$work/windows/files.txt"
if ! diff -u "$work/linux/files.txt" "$work/windows/files.txt" > "$work/files.diff"; then
  echo "FAIL: the MSG files written differ in name (- Linux, + Windows):"
  head -n 40 "$work/files.diff" | sed 's/^/    /'
  status=1
fi
msgs=0 differ=0
while IFS= read -r f; do
  [ -f "$work/windows/out/$f" ] || continue
  msgs=$((msgs + 1))
  if ! cmp -s "$work/linux/out/$f" "$work/windows/out/$f"; then
    differ=$((differ + 1))
    [ "$differ" -le 20 ] && echo "FAIL: $f differs"
  fi
done < "$work/linux/files.txt"
[ "$differ" -eq 0 ] || status=1

# The session logs (UTF-16): separators made one, paths replaced by names.
normalise() { # LOG DEST PSTDIR
  iconv -f UTF-16 -t UTF-8 "$1" | awk -v dest="${2//\\//}" -v pst="${3//\\//}" '
    { gsub(/\\/, "/")
      while ((i = index($0, dest)) > 0) $0 = substr($0, 1, i - 1) "<DEST>" substr($0, i + length(dest))
      while ((i = index($0, pst)) > 0) $0 = substr($0, 1, i - 1) "<CORPUS>" substr($0, i + length(pst))
      print }'
}
normalise "$work/linux/session.log" "$work/linux/out" "$corpus" > "$work/linux/session.txt"
normalise "$work/windows/session.log" "$win_dest" "$(to_windows "$corpus")" > "$work/windows/session.txt"
if ! diff -u "$work/linux/session.txt" "$work/windows/session.txt" > "$work/session.diff"; then
  echo "FAIL: the session logs differ (- Linux, + Windows):"
  head -n 40 "$work/session.diff" | sed 's/^/    /'
  status=1
fi
lines=$(wc -l < "$work/linux/session.txt")
echo "${#psts[@]} PST files: $msgs MSG files compared, $differ differ; session log $lines lines"
exit $status
