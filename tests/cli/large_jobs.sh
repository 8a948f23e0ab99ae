#!/usr/bin/env bash
# corvalis-cli convert's large-job options from the outside, on the corpus:
#   - a run killed with SIGKILL at a table of points and then resumed (some
#     twice) ends with the same tree as an uninterrupted run: the same folders
#     and files with the same contents, nothing doubled, no temporaries left;
#     its load files list every file once, with its hash;
#     .msg files a machine crash left empty are written again;
#   - Ctrl-C with --jobs 2 ends after the items in hand and reports it;
#   - a source changed since it was converted is converted again;
#   - --jobs 2 writes the same files and contents as --jobs 1;
#   - three --shard processes at once into one destination write what one
#     run writes, and summary counts every item;
#   - two --resume runs over one list at once convert each file once;
#   - a resumed run with another date filter is refused; without --resume a
#     second run numbers its folders as before.
# usage: large_jobs.sh CORVALIS_CLI CORPUS_PST_DIR
set -uo pipefail
source "$(dirname "$0")/../lib/tree.sh"
cli=$1
corpus=$2
if [ ! -d "$corpus" ]; then
  echo "large_jobs: no corpus at $corpus; skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/large-jobs.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

same_tree() {  # what, reference dir, dir
  if ! diff <(tree "$2") <(tree "$3") > "$work/diff"; then
    fail "$1: the tree differs from the reference"
    head -n 10 "$work/diff" | sed 's/^/    /'
  fi
}
msg_count() { find "$1" -type f -name '*.msg' 2> /dev/null | wc -l; }
# The load files list every file on disk once, with its hash (verify).
listed_once() {  # what, destination
  if ! "$cli" verify "$2" > "$work/verify" 2>&1; then
    fail "$1: verify: $(head -n 1 "$work/verify")"
  elif ! grep -q "^$(msg_count "$2") file(s) listed" "$work/verify"; then
    fail "$1: $(tail -n 1 "$work/verify"), $(msg_count "$2") files on disk"
  fi
}
# True when every file of a --json summary was found complete from before.
all_saved_before() {
  ! grep -o '"saved": [0-9]*, "savedBefore": [0-9]*' "$1" | awk '$2 + 0 != $4 + 0 { bad = 1 } END { exit !bad }'
}

# Starts a conversion in the background and kills it with SIGKILL once the
# destination holds at least N .msg files (0: once the first output folder is
# claimed). Returns at once if the run ends first.
kill_at() {  # n dest args...
  local n=$1 dest=$2
  shift 2
  "$cli" convert --dest "$dest" "$@" "$corpus" > /dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  while kill -0 "$pid" 2> /dev/null; do
    if [ "$n" -eq 0 ]; then
      [ -n "$(find "$dest" -mindepth 1 -maxdepth 1 -not -name .corvalis 2> /dev/null | head -n 1)" ] && break
    elif [ "$(msg_count "$dest")" -ge "$n" ]; then
      break
    fi
    sleep 0.02
  done
  kill -9 "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
}

mkdir -p "$work/ref"
"$cli" convert --jobs 1 --dest "$work/ref" --json "$work/ref.json" "$corpus" > /dev/null 2>&1 ||
  fail "reference run: exit $?"
total=$(msg_count "$work/ref")
[ "$total" -gt 100 ] || fail "reference run wrote only $total files"

# SIGKILL points: .msg files present when killed, then the same for the
# resumed run (- for none), and the --jobs of both runs.
while read -r first second jobs; do
  case=$work/kill-$first-$second-$jobs
  mkdir -p "$case"
  kill_at "$first" "$case" --jobs "$jobs" --log "$case.log"
  if [ "$second" != - ]; then
    kill_at "$second" "$case" --resume --jobs "$jobs" --log "$case.log"
  fi
  cp "$case.log" "$case.log.before" 2> /dev/null || : > "$case.log.before"
  if ! "$cli" convert --resume --jobs "$jobs" --dest "$case" --log "$case.log" --json "$case.json" \
    "$corpus" > "$work/out" 2>&1; then
    fail "kill at $first/$second (--jobs $jobs): the resumed run failed"
    head -n 5 "$work/out" | sed 's/^/    /'
  fi
  same_tree "kill at $first/$second (--jobs $jobs)" "$work/ref" "$case"
  [ -z "$(find "$case" -name '.corvalis-*.tmp')" ] || fail "kill at $first/$second: temporaries left"
  # The log is added to, not replaced (what the killed run had written stays).
  cmp -s -n "$(stat -c %s "$case.log.before")" "$case.log.before" "$case.log" ||
    fail "kill at $first/$second: the resumed run replaced the log"
  [ "$(iconv -f UTF-16LE -t UTF-8 "$case.log" | grep -c '\*\{149\}')" -eq 1 ] ||
    fail "kill at $first/$second: the resumed run wrote a second log header"
  # A second resume does nothing: every file is recorded complete.
  "$cli" convert --resume --dest "$case" --json "$case.again.json" "$corpus" > /dev/null 2>&1 ||
    fail "kill at $first/$second: a resume of a finished run failed"
  all_saved_before "$case.again.json" ||
    fail "kill at $first/$second: a resume of a finished run converted again"
  same_tree "kill at $first/$second, resumed twice" "$work/ref" "$case"
  listed_once "kill at $first/$second (--jobs $jobs)" "$case"
done << 'POINTS'
0 - 1
1 - 1
150 - 1
500 - 1
0 - 2
300 - 2
100 400 2
600 700 1
POINTS

# After a machine crash a .msg file's name can be on disk without its data
# (empty, or zeros): a resume writes such files again rather than keep them.
mkdir -p "$work/crash"
kill_at 300 "$work/crash" --jobs 1
mapfile -t kept < <(find "$work/crash" -type f -name '*.msg' | sort | head -n 3)
if [ "${#kept[@]}" -eq 3 ]; then
  : > "${kept[0]}"
  head -c "$(stat -c %s "${kept[1]}")" /dev/zero > "${kept[1]}.z" && mv "${kept[1]}.z" "${kept[1]}"
  head -c 100 /dev/zero > "${kept[2]}"
fi
"$cli" convert --resume --dest "$work/crash" "$corpus" > /dev/null 2>&1 || fail "resume after a crash"
same_tree "resume after a crash emptied .msg files" "$work/ref" "$work/crash"
listed_once "resume after a crash" "$work/crash"

# Ctrl-C with two files at once: the run stops after the items in hand, says
# so (exit 1), and a resume finishes it.
mkdir -p "$work/int"
"$cli" convert --jobs 2 --dest "$work/int" --json "$work/int.json" "$corpus" > /dev/null 2> "$work/int.err" &
pid=$!
pids+=("$pid")
while kill -0 "$pid" 2> /dev/null && [ "$(msg_count "$work/int")" -lt 200 ]; do sleep 0.02; done
kill -INT "$pid"
wait "$pid"
st=$?
if [ "$st" -ne 1 ] || ! grep -q "stopped before the end" "$work/int.err"; then
  # It may have finished just before the signal came: then it must be whole.
  [ "$st" -eq 0 ] && [ "$(msg_count "$work/int")" -eq "$total" ] || fail "Ctrl-C: exit $st"
fi
"$cli" convert --resume --dest "$work/int" "$corpus" > /dev/null 2>&1 || fail "resume after Ctrl-C"
same_tree "Ctrl-C then resume" "$work/ref" "$work/int"

# --jobs 2 against --jobs 1, with two different files of one name in the list
# (their folders are numbered): one process claims the output folders in list
# order, so even the numbered names are those of the one-by-one run. (Several
# processes writing into one destination claim in whatever order they come.)
mkdir -p "$work/in/x" "$work/in/y" "$work/j1" "$work/j2"
cp "$corpus/hughbe__PstReader__four_nesting_levels.pst" "$work/in/x/same.pst"
cp "$corpus/emk__pstsdk__sample1.pst" "$work/in/y/same.pst"
"$cli" convert --jobs 1 --dest "$work/j1" "$work/in/x/same.pst" "$work/in/y/same.pst" "$corpus" > /dev/null 2>&1 ||
  fail "--jobs 1 run"
"$cli" convert --jobs 2 --dest "$work/j2" "$work/in/x/same.pst" "$work/in/y/same.pst" "$corpus" > /dev/null 2>&1 ||
  fail "--jobs 2 run"
same_tree "--jobs 2 against --jobs 1" "$work/j1" "$work/j2"
[ -d "$work/j2/0same.pst" ] || fail "--jobs 2: the second same.pst was not numbered"

# A changed source is converted again, into a new folder; the others are not.
mkdir -p "$work/chg"
cp "$work/in/x/same.pst" "$work/in/changing.pst"
"$cli" convert --dest "$work/chg" "$work/in/changing.pst" "$work/in/y/same.pst" > /dev/null 2>&1 || fail "change: first run"
cp "$corpus/hughbe__PstReader__DFRWS2009-Outlook-Email.pst" "$work/in/changing.pst"
"$cli" convert --resume --dest "$work/chg" --json "$work/chg.json" "$work/in/changing.pst" "$work/in/y/same.pst" \
  > /dev/null 2>&1 || fail "change: resumed run"
mkdir -p "$work/chg-ref"
"$cli" convert --dest "$work/chg-ref" "$work/in/changing.pst" > /dev/null 2>&1
diff <(tree "$work/chg/0changing.pst") <(tree "$work/chg-ref/changing.pst") > /dev/null ||
  fail "change: the changed file's new folder is not a conversion of its new contents"
grep -q '"pst": "[^"]*same.pst", "outputFolder": "[^"]*", "itemsCounted": [0-9]*, "saved": [0-9]*, "savedBefore": [1-9]' "$work/chg.json" ||
  fail "change: the unchanged file was converted again"

# Three shards at once into one destination write what one run writes.
mkdir -p "$work/shards"
for i in 1 2 3; do
  "$cli" convert --resume --shard "$i/3" --jobs 1 --dest "$work/shards" "$corpus" > "$work/shard$i.out" 2>&1 &
  pids+=("$!")
done
for i in 0 1 2; do wait "${pids[-1 - i]}" || fail "shard: exit $?"; done
same_tree "three shards" "$work/ref" "$work/shards"
"$cli" summary --json "$work/shards" > "$work/summary.json" || fail "summary: not complete"
grep -q "\"saved\": $total, \"filteredOut\": 0, \"skipped\": 0, \"itemsFailed\": 0" "$work/summary.json" ||
  { fail "summary does not count every item"; grep totals "$work/summary.json"; }
# No file in two shards: every source recorded by exactly one process.
[ "$(cat "$work"/shards/.corvalis/manifest-*.jsonl | grep '"state": "complete"' | wc -l)" -eq \
  "$(find "$corpus" -name '*.pst' | wc -l)" ] || fail "shard: a file converted twice or not at all"

# Two --resume runs over one list at once into one destination: each file is
# converted by one of them only (no numbered folders, no item written twice),
# and a run that finds a file claimed by the other says so and skips it.
mkdir -p "$work/twice"
"$cli" convert --resume --jobs 1 --dest "$work/twice" --log "$work/twice1.log" --json "$work/twice1.json" "$corpus" \
  > /dev/null 2>&1 &
first=$!
pids+=("$first")
while kill -0 "$first" 2> /dev/null && [ -z "$(ls "$work/twice/.corvalis/claims" 2> /dev/null)" ]; do sleep 0.01; done
"$cli" convert --resume --jobs 1 --dest "$work/twice" --log "$work/twice2.log" --json "$work/twice2.json" "$corpus" \
  > /dev/null 2> "$work/twice2.err" || fail "two at once: the second run: exit $?"
wait "$first" || fail "two at once: the first run: exit $?"
same_tree "two --resume runs at once" "$work/ref" "$work/twice"
listed_once "two --resume runs at once" "$work/twice"
iconv -f UTF-16LE -t UTF-8 "$work/twice2.log" > "$work/twice2.log.txt"
if grep -q '"claimedBy": "process' "$work/twice2.json"; then
  grep -q "skipped: being converted by process $first on host" "$work/twice2.err" &&
    grep -q "File is being converted by process $first on host .*; skipped." "$work/twice2.log.txt" ||
    fail "two at once: a file skipped without saying so"
else
  fail "two at once: the second run did not find the first one's claim"
fi
[ "$(cat "$work"/twice/.corvalis/manifest-*.jsonl | grep -c '"state": "complete"')" -eq \
  "$(find "$corpus" -name '*.pst' | wc -l)" ] || fail "two at once: a file converted twice or not at all"

# Another filter on resume is refused; without --resume a second run numbers.
"$cli" convert --resume --period last-1-week --dest "$work/chg" "$work/in/y/same.pst" > /dev/null 2> "$work/err"
[ $? -eq 2 ] && grep -q "filter" "$work/err" || fail "resume with another filter not refused"
"$cli" convert --dest "$work/chg" "$work/in/y/same.pst" > /dev/null 2>&1 || fail "plain second run"
[ -d "$work/chg/0same.pst" ] || fail "a plain second run did not number its folder"

finish large_jobs
