#!/usr/bin/python3
"""msg_prop_diff.py [-v] [--allow=TAG,TAG...] OURS.msg THEIRS.msg

Compares the property tags (and, with -v, the values) of two message files
object by object: the top-level message, each recipient, each attachment and
each embedded message, matched by storage path. Prints one line per object
with the tags only in ours (+) and only in theirs (-), then how many of
their property lines (object, tag, type) ours carries and how many extra. Tags listed in --allow
may be missing from ours (the expected differences); exit 1 when anything
else differs in the tag sets. Uses olefile
(python3-olefile, installed by the oracle setup)."""
import struct
import sys

import olefile


def objects(ole):
    out = {}
    for e in ole.listdir():
        if e[-1] != '__properties_version1.0':
            continue
        path = e[:-1]
        if not path:
            hdr = 32
        elif path[-1] == '__substg1.0_3701000D':
            hdr = 24
        else:
            hdr = 8
        d = ole.openstream(e).read()
        props = {}
        for off in range(hdr, len(d) - 15, 16):
            tag, flags, v = struct.unpack_from('<IIQ', d, off)
            ptype = tag & 0xFFFF
            if ptype == 0x000D:
                v = 'object'
            elif ptype in (0x001F, 0x001E, 0x0102, 0x0048) or ptype & 0x1000:
                name = '/'.join(path + ['__substg1.0_%08X' % tag])
                try:
                    v = ole.openstream(name).read()
                except Exception:
                    v = None
                # Outlook keeps a terminating NUL inside some string streams.
                if v and ptype == 0x001F and len(v) % 2 == 0 and v.endswith(b'\0\0'):
                    v = v[:-2]
            else:
                # Only the value's own bytes count: Outlook leaves junk in the
                # unused upper bytes of the 8-byte field.
                width = {0x0002: 2, 0x000B: 1, 0x0003: 4, 0x0004: 4, 0x000A: 4}.get(ptype, 8)
                v &= (1 << (8 * width)) - 1
            props[tag] = v
        out['/'.join(path) or '(top)'] = props
    return out


def names(ole):
    """named-property id -> readable name from __nameid_version1.0"""
    try:
        g = ole.openstream('__nameid_version1.0/__substg1.0_00020102').read()
        e = ole.openstream('__nameid_version1.0/__substg1.0_00030102').read()
        s = ole.openstream('__nameid_version1.0/__substg1.0_00040102').read()
    except Exception:
        return {}
    out = {}
    for i in range(0, len(e) - 7, 8):
        key, ik = struct.unpack_from('<II', e, i)
        gi = (ik >> 1) & 0x7FFF
        guid = {1: 'PS_MAPI', 2: 'PS_PUBLIC_STRINGS'}.get(gi)
        if guid is None:
            raw = g[16 * (gi - 3):16 * (gi - 2)]
            guid = raw.hex() if len(raw) == 16 else '?'
        if ik & 1:
            ln = struct.unpack_from('<I', s, key)[0]
            nm = s[key + 4:key + 4 + ln].decode('utf-16-le', 'replace')
        else:
            nm = '0x%04X' % key
        out[0x8000 + (ik >> 16)] = '%s:%s' % (guid, nm)
    return out


def keyed(objs, nm):
    """tags with named ids replaced by their names, so both files compare"""
    out = {}
    for path, props in objs.items():
        d = {}
        for tag, v in props.items():
            pid = tag >> 16
            k = ('%s/%04X' % (nm.get(pid, '?%04X' % pid), tag & 0xFFFF)) if pid >= 0x8000 else '%08X' % tag
            d[k] = v
        out[path] = d
    return out


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('-')]
    verbose = '-v' in sys.argv
    allow = set()
    for a in sys.argv[1:]:
        if a.startswith('--allow='):
            allow |= {t.strip().upper() for t in a[8:].split(',') if t.strip()}
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    a, b = (olefile.OleFileIO(f) for f in args)
    oa, ob = keyed(objects(a), names(a)), keyed(objects(b), names(b))
    same = True
    theirs_lines = sum(len(p) for p in ob.values())
    common_lines = sum(len(set(oa.get(k, {})) & set(v)) for k, v in ob.items())
    extra_lines = sum(len(set(v) - set(ob.get(k, {}))) for k, v in oa.items())
    equal_values = sum(1 for k, v in ob.items() for t in v if t in oa.get(k, {}) and oa[k][t] == v[t])
    for path in sorted(set(oa) | set(ob)):
        pa, pb = oa.get(path), ob.get(path)
        if pa is None or pb is None:
            print('%s: only in %s' % (path, 'ours' if pb is None else 'theirs'))
            same = False
            continue
        plus = sorted(set(pa) - set(pb))
        minus = sorted(set(pb) - set(pa) - allow)
        diffv = sorted(k for k in set(pa) & set(pb) if pa[k] != pb[k])
        print('%s: %d common, +%s -%s' % (path, len(set(pa) & set(pb)), ' '.join(plus) or '0', ' '.join(minus) or '0'))
        if verbose and diffv:
            print('   values differ: %s' % ' '.join(diffv))
        same = same and not plus and not minus
    print('lines: ours carries %d of their %d (%.1f %%), %d extra; %d of the common values equal'
          % (common_lines, theirs_lines, 100.0 * common_lines / max(theirs_lines, 1), extra_lines,
             equal_values))
    return 0 if same else 1


if __name__ == '__main__':
    sys.exit(main())
