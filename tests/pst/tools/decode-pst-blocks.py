#!/usr/bin/env python3
"""Writes a copy of a Unicode PST with every data block decoded and bCryptMethod
set to none ([MS-PST] 2.2.2.6, 5.1, 5.2, 5.3), so that readers that refuse
encoded files (the hiraoka pst-extractor fork refuses cyclic encoding) can give
a second opinion on its contents.  Usage: decode-pst-blocks.py IN.pst OUT.pst"""
import re
import struct
import sys
from pathlib import Path

src = (Path(__file__).resolve().parents[3] / "src/pst/crypt.cpp").read_text()
table = [int(x) for x in re.findall(r"\d+", src[src.index("kCrypt[768] = {") + 15:src.index("};")])]
R, S, I = table[:256], table[256:512], table[512:]
CRC = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
    CRC.append(c)


def crc(data):
    c = 0
    for b in data:
        c = CRC[(c ^ b) & 0xFF] ^ (c >> 8)
    return c


def decode(data, method, bid):
    if method == 1:
        return bytes(I[b] for b in data)
    key = bid & 0xFFFFFFFF
    w = (key ^ (key >> 16)) & 0xFFFF
    out = bytearray()
    for b in data:
        b = (b + (w & 0xFF)) & 0xFF
        b = R[b]
        b = (b + (w >> 8)) & 0xFF
        b = S[b]
        b = (b - (w >> 8)) & 0xFF
        b = I[b]
        b = (b - (w & 0xFF)) & 0xFF
        out.append(b)
        w = (w + 1) & 0xFFFF
    return bytes(out)


f = bytearray(Path(sys.argv[1]).read_bytes())
assert f[:4] == b"!BDN" and struct.unpack_from("<H", f, 10)[0] >= 23, "Unicode PST only"
method = f[513]
bbt_ib = struct.unpack_from("<Q", f, 240)[0]
seen = set()


def walk(ib):
    assert ib not in seen
    seen.add(ib)
    page = f[ib:ib + 512]
    cent, cbent, level = page[488], page[490], page[491]
    for i in range(cent):
        e = page[i * cbent:(i + 1) * cbent]
        if level:
            walk(struct.unpack_from("<Q", e, 16)[0])
            continue
        bid, bib, cb = struct.unpack_from("<QQH", e, 0)
        if bid & 2 or method == 0:
            continue
        data = decode(f[bib:bib + cb], method, bid)
        f[bib:bib + cb] = data
        size = (cb + 16 + 63) // 64 * 64
        struct.pack_into("<I", f, bib + size - 12, crc(data))


walk(bbt_ib)
f[513] = 0
struct.pack_into("<I", f, 4, crc(f[8:8 + 471]))
struct.pack_into("<I", f, 524, crc(f[8:8 + 516]))
Path(sys.argv[2]).write_bytes(f)
