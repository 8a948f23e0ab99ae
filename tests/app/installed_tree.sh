#!/usr/bin/env bash
# The install tree and the conventions of both executables, from outside:
# `cmake --install` into a scratch prefix lays out every file a desktop and
# `man` look for; --version and --help answer without a display, also while
# another copy runs; --help fits 80 columns and every option it names is in the
# manual page; the session log goes beside a writable executable and to
# $XDG_STATE_HOME/corvalis/ for an installed or read-only one.
# usage: installed_tree.sh BUILD_DIR SOURCE_DIR GUARD_PROBE
set -uo pipefail
build=$1
source=$2
probe=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/installed-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The single-instance guard is machine-wide: run the programs in a network
# namespace of their own when we may, so that a copy running elsewhere on this
# machine is not disturbed (and does not disturb us).
isolated() { if unshare --net true 2> /dev/null; then unshare --net "$@"; else "$@"; fi; }

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" > "$work/install.out" || { cat "$work/install.out"; exit 1; }
id=example.corvalis.Corvalis

# Every file where the desktop, the help menu and man look for it.
for f in bin/corvalis bin/corvalis-cli share/corvalis/Corvalis.html \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/corvalis.svg \
         share/man/man1/corvalis.1.gz share/man/man1/corvalis-cli.1.gz \
         share/doc/corvalis/copyright share/doc/corvalis/changelog.gz; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/corvalis.png
  # PNG IHDR: width and height, big-endian, at bytes 16 and 20.
  dims=$(od --endian=big -An -tu4 -j16 -N8 "$png" 2> /dev/null | tr -s ' ' | sed 's/^ //')
  [ "$dims" = "$size $size" ] || fail "icon ${size}x${size}: header says '$dims'"
done
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
fi
if command -v appstreamcli > /dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" > "$work/as.out" ||
    { cat "$work/as.out"; fail "appstreamcli validate"; }
fi

gui=$prefix/bin/corvalis
cli=$prefix/bin/corvalis-cli

# --version: the one version, also in the AppStream release list; no display
# needed (xcb without DISPLAY would abort a window), and another copy holding
# the single-instance guard does not stop it.
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$prefix/share/metainfo/$id.metainfo.xml" | head -n 1)
[ "$("$cli" --version)" = "corvalis-cli $release" ] || fail "corvalis-cli --version: $("$cli" --version)"
changelog=$(zcat "$prefix/share/doc/corvalis/changelog.gz" | sed -n '1s/^corvalis (\([^)]*\)).*/\1/p')
[ "$changelog" = "$release" ] || fail "changelog names version '$changelog', AppStream '$release'"
isolated bash -c '
  "$1" "Global\\{PST_TO_MSG_CONVERTER}" > "$3/probe.out" & p=$!
  for _ in $(seq 1 50); do grep -q held "$3/probe.out" && break; sleep 0.1; done
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 10 "$2" --version > "$3/version.out" 2>&1
  echo $? >> "$3/version.out"
  kill $p' _ "$probe" "$gui" "$work"
[ "$(cat "$work/version.out")" = "$(printf 'corvalis %s\n0' "$release")" ] ||
  fail "corvalis --version: $(cat "$work/version.out")"

# --help: at most 80 columns, and every option it names is in the manual page.
check_help() {  # page, command...
  local page=$1
  shift
  "$@" > "$work/help.out" 2>&1 || fail "$* exits non-zero"
  awk -v what="$*" 'length($0) > 80 { printf "FAIL: %s: line %d has %d columns\n", what, NR, length($0); bad = 1 }
                    END { exit bad }' "$work/help.out" || failures=$((failures + 1))
  zcat "$prefix/share/man/man1/$page.1.gz" | sed 's/\\//g' > "$work/man.txt"
  for option in $(grep -o -- '--[a-z][a-z-]*' "$work/help.out" | sort -u); do
    grep -qF -- "$option" "$work/man.txt" ||
      fail "$page(1) does not describe $option ($*): add it to docs/man/$page.1.scd"
  done
}
check_help corvalis env -u DISPLAY QT_QPA_PLATFORM=xcb "$gui" --help
check_help corvalis-cli "$cli" --help
# Each command the usage lists ("  NAME ..." lines) has a --help of its own.
for command in $("$cli" --help | sed -n 's/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p'); do
  check_help corvalis-cli "$cli" "$command" --help
done
grep -q '^  convert ' <("$cli" --help) || fail "corvalis-cli --help does not list convert"

# The session log. An installed program (even where root may write): the
# state folder, nothing in bin/.
state=$work/state
log=$(isolated env XDG_STATE_HOME="$state" "$source/scripts/gui-log-probe" "$state/corvalis" "$gui") ||
  fail "installed program: no session log in \$XDG_STATE_HOME/corvalis/"
ls "$prefix/bin" | grep -q '^log_' && fail "installed program wrote a log into bin/"

# A portable copy in a writable folder: beside the executable, as in a build.
mkdir -p "$work/portable"
cp "$gui" "$prefix/share/corvalis/Corvalis.html" "$work/portable/"
isolated env XDG_STATE_HOME="$work/unused" "$source/scripts/gui-log-probe" "$work/portable" \
  "$work/portable/corvalis" > /dev/null || fail "portable copy: no session log beside the executable"
[ -e "$work/unused" ] && fail "portable copy: the state folder was made"

# The same copy in a folder the user cannot write to: the state folder. Root
# may write anywhere, so as root the program runs as nobody.
chmod 555 "$work/portable"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p "$work/nobody" && chown 65534:65534 "$work/nobody"
else
  mkdir -p "$work/nobody"
fi
before=$(ls "$work/portable" | wc -l)
isolated env XDG_STATE_HOME="$work/nobody/state" "$source/scripts/gui-log-probe" \
  "$work/nobody/state/corvalis" "${as_user[@]}" "$work/portable/corvalis" > /dev/null ||
  fail "read-only folder: no session log in \$XDG_STATE_HOME/corvalis/"
[ "$(ls "$work/portable" | wc -l)" -eq "$before" ] || fail "read-only folder: something was written beside the executable"
chmod 755 "$work/portable"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installed tree: all checks passed"
