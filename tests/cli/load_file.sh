#!/usr/bin/env bash
# The load file, verify and duplicates from the outside, on the corpus:
#   - a corpus run lists every item it saved with the SHA-256 and size of its
#     file, and each source with the SHA-256 of the PST (checked here with
#     other tools); the --items copy (JSON lines) holds the same rows;
#   - verify passes on it and finds a flipped byte, a deleted file and an
#     extra file;
#   - two copies of a PST: duplicates groups every item of one with its copy,
#     and --skip-duplicates writes the second copy's items as duplicates only;
#   - the folder, class and date filters list what they left out, counted
#     as filtered; a damaged PST lists its failed items with the reason;
#   - two runs under another TZ, LANG and --jobs write the same bytes and the
#     same rows.
# usage: load_file.sh CORVALIS_CLI CORPUS_PST_DIR
set -uo pipefail
source "$(dirname "$0")/../lib/tree.sh"
cli=$1
corpus=$2
if [ ! -d "$corpus" ]; then
  echo "load_file: no corpus at $corpus; skipped"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/load-file.XXXXXX")
trap 'rm -rf "$work"' EXIT
loadfile() { ls "$1"/.corvalis/items-*.csv; }

# Rows of a load file (CSV or JSONL) as "status<TAB>count", and the checks
# that need a real CSV reader and hashes computed by another program.
rows() {  # load file -> one JSON object per row, keys sorted
  python3 - "$1" << 'EOF'
import csv, json, sys
p = sys.argv[1]
if p.endswith('.jsonl'):
    rows = [json.loads(l) for l in open(p, encoding='utf-8')]
    for r in rows:
        for k, v in r.items():
            r[k] = '' if v is None else str(v)
else:
    rows = list(csv.DictReader(open(p, encoding='utf-8-sig', newline='')))
for r in rows:
    print(json.dumps(r, sort_keys=True, ensure_ascii=False))
EOF
}
statuses() { rows "$1" | python3 -c '
import json, sys, collections
c = collections.Counter(json.loads(l)["status"] for l in sys.stdin)
for k in sorted(c): print(k, c[k], sep="\t")'; }

# ---- a corpus run
mkdir -p "$work/d1"
"$cli" convert --jobs 2 --dest "$work/d1" --items "$work/d1.jsonl" "$corpus" > /dev/null 2>&1 ||
  fail "corpus run: exit $?"
csv=$(loadfile "$work/d1")
[ "$(head -c 3 "$csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the CSV load file has no BOM"
python3 - "$work/d1" "$csv" "$(ls "$corpus"/*.pst | wc -l)" << 'EOF' || fail "corpus load file"
import csv, hashlib, os, sys
dest, path = sys.argv[1], sys.argv[2]
rows = list(csv.DictReader(open(path, encoding='utf-8-sig', newline='')))
bad = []
saved = [r for r in rows if r['status'] == 'saved']
if len(saved) != 786: bad.append(f'{len(saved)} saved rows, expected 786')
for r in saved:
    data = open(os.path.join(dest, r['path']), 'rb').read()
    if hashlib.sha256(data).hexdigest() != r['sha256'] or len(data) != int(r['size']):
        bad.append('hash or size differs: ' + r['path'])
    if not r['node_id'] or not r['source'] or not r['class'] or len(r['entry_id']) != 48:
        bad.append('row lacks its source columns: ' + r['path'])
on_disk = sum(1 for _, _, fs in os.walk(dest) for f in fs if f.endswith('.msg'))
if on_disk != len(saved): bad.append(f'{on_disk} files on disk')
sources = [r for r in rows if r['status'] == 'source']
for r in sources:
    data = open(r['source'], 'rb').read()
    if hashlib.sha256(data).hexdigest() != r['source_sha256'] or len(data) != int(r['source_size']):
        bad.append('source hash differs: ' + r['source'])
if len(sources) != int(sys.argv[3]):
    bad.append(f'{len(sources)} source rows')
for b in bad[:10]: print('   ', b)
sys.exit(1 if bad else 0)
EOF
diff <(rows "$csv" | sort) <(rows "$work/d1.jsonl" | sort) > /dev/null ||
  fail "the --items JSONL file and the CSV load file differ"

# ---- verify
"$cli" verify "$work/d1" > "$work/out" 2>&1 || fail "verify of an intact run: exit $?"
grep -q "786 file(s) listed in 1 load file(s): 786 match, 0 missing, 0 changed; 0 unlisted" "$work/out" ||
  fail "verify counts: $(tail -n 1 "$work/out")"
mapfile -t some < <(find "$work/d1" -type f -name '*.msg' | sort | head -n 2)
printf '\xff' | dd of="${some[0]}" bs=1 seek=600 conv=notrunc 2> /dev/null
rm "${some[1]}"
cp "${some[0]}" "$work/d1/extra.msg"
"$cli" verify "$work/d1" > "$work/out" 2>&1
[ $? -eq 1 ] || fail "verify of a changed destination did not exit 1"
for want in "changed: ${some[0]#$work/d1/} (" "missing: ${some[1]#$work/d1/}" "unlisted: extra.msg"; do
  grep -qF -- "$want" "$work/out" || fail "verify does not say '$want'"
done
"$cli" verify "$work" > /dev/null 2>&1
[ $? -eq 1 ] || fail "verify without a load file did not exit 1"

# ---- duplicates: one PST converted from two copies of it
pst=$(ls -S "$corpus"/*.pst | sed -n 3p)
mkdir -p "$work/two/b" "$work/d2" "$work/d3"
cp "$pst" "$work/two/a.pst"
cp "$pst" "$work/two/b/a.pst"
"$cli" convert --dest "$work/d2" "$work/two" > /dev/null 2>&1 || fail "two copies: exit $?"
saved=$(statuses "$(loadfile "$work/d2")" | awk -F'\t' '$1 == "saved" { print $2 }')
"$cli" duplicates --json "$work/d2" > "$work/dup.json" || fail "duplicates: exit $?"
python3 - "$work/dup.json" "$saved" << 'EOF' || fail "duplicates of two copies"
import json, sys
d = json.load(open(sys.argv[1]))
saved = int(sys.argv[2])
groups = d['duplicates']
# Every item is in a group, with as many copies from one file as from the other.
even = all(sum(i['source'].endswith('/b/a.pst') for i in g['items']) * 2 == len(g['items'])
           for g in groups)
if not (saved > 0 and d['items'] == saved and even):
    print(f'    {saved} saved, {d["groups"]} groups of {d["items"]} items')
    sys.exit(1)
EOF
groups=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["groups"])' "$work/dup.json")
"$cli" convert --skip-duplicates --jobs 1 --dest "$work/d3" "$work/two" > /dev/null 2>&1 ||
  fail "--skip-duplicates: exit $?"
dups=$(rows "$(loadfile "$work/d3")" | grep -c '"status": "duplicate of ')
[ "$dups" -eq "$((saved - groups))" ] || fail "--skip-duplicates: $dups duplicate rows, expected $((saved - groups))"
[ "$(find "$work/d3" -type f -name '*.msg' | wc -l)" -eq "$groups" ] ||
  fail "--skip-duplicates wrote $(find "$work/d3" -type f -name '*.msg' | wc -l) files, expected $groups"
"$cli" verify "$work/d3" > /dev/null 2>&1 || fail "verify after --skip-duplicates"
# A later run into the same destination counts what is there as first.
"$cli" convert --skip-duplicates --dest "$work/d3" "$work/two/a.pst" > /dev/null 2>&1
[ "$(find "$work/d3" -type f -name '*.msg' | wc -l)" -eq "$groups" ] ||
  fail "--skip-duplicates wrote a copy already in the destination"

# ---- filters, each counted as filtered and listed with its reason
mkdir -p "$work/f1" "$work/f2" "$work/f3"
"$cli" convert --dest "$work/f1" --class 'IPM.Contact*' --class ipm.appointment "$corpus" > /dev/null 2>&1 ||
  fail "--class: exit $?"
python3 - "$(loadfile "$work/f1")" << 'EOF' || fail "--class rows"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
saved = [r for r in rows if r['status'] == 'saved']
out = [r for r in rows if r['status'] == 'filtered out by class']
ok = saved and out and all(r['class'].lower().startswith(('ipm.contact', 'ipm.appointment')) for r in saved) \
    and not any(r['class'].lower().startswith('ipm.contact') for r in out) and len(saved) + len(out) == 786
if not ok: print(f'    {len(saved)} saved, {len(out)} filtered out')
sys.exit(0 if ok else 1)
EOF
"$cli" convert --dest "$work/f2" --folder '**/inbox/**' --exclude-folder '**/Inbox/*' "$corpus" > /dev/null 2>&1 ||
  fail "--folder: exit $?"
python3 - "$(loadfile "$work/f2")" << 'EOF' || fail "--folder rows"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], encoding='utf-8-sig', newline='')))
saved = [r for r in rows if r['status'] == 'saved']
out = [r for r in rows if r['status'] == 'filtered out by folder']
inbox = lambda r: [p.lower() for p in r['folder'].split('\\')[1:2]] == ['inbox']
ok = saved and out and all(inbox(r) and r['folder'].count('\\') == 1 for r in saved) and \
    len(saved) + len(out) == 786
if not ok: print(f'    {len(saved)} saved, {len(out)} filtered out')
sys.exit(0 if ok else 1)
EOF
"$cli" convert --dest "$work/f3" --range 2000-01-01..2008-12-31 --json "$work/f3.json" "$corpus" > /dev/null 2>&1 ||
  fail "--range: exit $?"
by_date=$(statuses "$(loadfile "$work/f3")" | awk -F'\t' '$1 == "filtered out by date" { print $2 }')
[ "${by_date:-0}" -gt 0 ] || fail "no row filtered out by date"

# ---- a damaged PST: its failed items are listed with the reason
big=$(ls -S "$corpus"/*.pst | head -n 1)
mkdir -p "$work/dmg" "$work/d4"
head -c "$(($(stat -c %s "$big") * 2 / 3))" "$big" > "$work/dmg/cut.pst"
"$cli" convert --dest "$work/d4" "$work/dmg" > /dev/null 2>&1
[ $? -eq 1 ] || fail "a cut PST did not exit 1"
rows "$(loadfile "$work/d4")" | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin]
failed = [r for r in rows if r["status"] == "failed"]
sys.exit(0 if failed and all(r["detail"] for r in failed) else 1)' ||
  fail "a cut PST lists no failed item with its reason"
"$cli" verify "$work/d4" > /dev/null 2>&1 || fail "verify after a damaged PST"

# ---- the same bytes on every run, whatever the locale and --jobs; another
# time zone gives the same files and rows but for the names, which are the
# items' dates in local time.
mkdir -p "$work/r1" "$work/r2" "$work/r3"
TZ=UTC LANG=C.UTF-8 "$cli" convert --jobs 1 --dest "$work/r1" "$corpus" > /dev/null 2>&1
TZ=UTC LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 "$cli" convert --jobs 2 --dest "$work/r2" "$corpus" > /dev/null 2>&1
TZ=Pacific/Kiritimati LANG=fr_FR.UTF-8 "$cli" convert --jobs 2 --dest "$work/r3" "$corpus" > /dev/null 2>&1
if ! diff <(tree "$work/r1") <(tree "$work/r2") > "$work/diff"; then
  fail "two runs wrote different files"
  head -n 6 "$work/diff" | sed 's/^/    /'
fi
diff <(tail -n +2 "$(loadfile "$work/r1")" | sort) <(tail -n +2 "$(loadfile "$work/r2")" | sort) > "$work/diff" ||
  { fail "two runs wrote different load file rows"; head -n 4 "$work/diff" | sed 's/^/    /'; }
without_path() { rows "$1" | python3 -c '
import json, sys
for l in sys.stdin:
    r = json.loads(l)
    r["path"] = r["path"].split("/")[0] if r["status"] == "source" else ""
    print(json.dumps(r, sort_keys=True, ensure_ascii=False))' | sort; }
diff <(without_path "$(loadfile "$work/r1")") <(without_path "$(loadfile "$work/r3")") > "$work/diff" ||
  { fail "another time zone wrote other rows (names aside)"; head -n 4 "$work/diff" | sed 's/^/    /'; }

finish load_file
