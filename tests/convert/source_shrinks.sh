#!/usr/bin/env bash
# A PST that becomes shorter while it is being converted: the run ends that
# file at the first failed read, names it with the reason and counts every
# item it did not convert as lost (in --json and in the summary of the
# destination), converts the next file in full, and exits 1 — never a crash
# (SIGBUS), a silent loss, or one failure after another for each item left.
# usage: source_shrinks.sh CORVALIS_CLI PST_GEN
set -uo pipefail
cli=$1
gen=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/source-shrinks.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -z "${KEEP:-}" ] && rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Larger than the reader's block cache, so most of it must come from the file.
"$gen" 6000 "$work/big.pst" || fail "pst-gen"
"$gen" 10 "$work/small.pst" || fail "pst-gen"
mkdir "$work/dest"
"$cli" convert --dest "$work/dest" --json "$work/run.json" "$work/big.pst" "$work/small.pst" \
  > "$work/out" 2>&1 &
pid=$!
# Hold the run once it writes its first item, cut the file, let it go on.
for _ in $(seq 600); do
  [ -n "$(find "$work/dest" -name '*.msg' -print -quit)" ] && break
  sleep 0.05
done
kill -STOP "$pid" || fail "the run ended before the file could be cut"
truncate -s 4000000 "$work/big.pst"
kill -CONT "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 1 ] || { sed 's/^/    /' "$work/out" | tail -n 5; fail "exit $rc, expected 1"; }
# Told once on stderr, naming the file once.
grep -q "big.pst: .*shorter" "$work/out" || fail "stderr does not tell the file became shorter"
! grep -q "big.pst: [^ ]*big.pst" "$work/out" || fail "stderr names the file twice: $(grep big.pst "$work/out" | head -n 1)"
"$cli" summary --json "$work/dest" > "$work/summary.json"
[ $? -eq 1 ] || fail "the summary of the destination does not exit 1"
python3 - "$work/run.json" "$work/summary.json" <<'PY' || exit 1
import json, sys
files = {f["pst"].rsplit("/", 1)[-1]: f for f in json.load(open(sys.argv[1]))["files"]}
big, small = files["big.pst"], files["small.pst"]
problems = []
if big["saved"] + big["failed"] != 6000:
    problems.append(f"items neither saved nor lost: saved {big['saved']}, failed {big['failed']}")
if len(big["failures"]) > 2:
    problems.append(f"the file did not end at the first failed read: {len(big['failures'])} failures")
if "big.pst" not in str(big["error"]) or "shorter" not in str(big["error"]):
    problems.append(f"the file's error does not name it and the reason: {big['error']}")
summed = {f["source"].rsplit("/", 1)[-1]: f for f in json.load(open(sys.argv[2]))["files"]}
if summed["big.pst"]["failed"] != big["failed"]:
    problems.append(f"the summary counts {summed['big.pst']['failed']} lost, the run {big['failed']}")
if small["saved"] != 10 or small["failed"]:
    problems.append(f"the next file was not converted in full: {small}")
reasons = json.dumps(big["failures"]) + str(big["error"])
if big["saved"] >= 6000 or (not big["failed"] and not big["error"]):
    problems.append(f"the cut file reports no loss: saved {big['saved']}, failed {big['failed']}")
if "shorter" not in reasons:
    problems.append(f"the reason does not say the file became shorter: {reasons[:300]}")
for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
PY
echo "ok"
