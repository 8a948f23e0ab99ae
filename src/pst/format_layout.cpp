#include "pst/format_layout.h"

namespace corvalis::pst {

std::optional<FormatLayout> FormatLayout::forVersion(std::uint16_t wVer) {
    FormatLayout l;  // the Unicode form
    if (wVer == 14 || wVer == 15) {
        l.format = Format::Ansi;
        l.cbId = 4;
        // [MS-PST] 2.2.2.6 HEADER (ANSI): ROOT at 164, bCryptMethod at 461.
        l.cbHeader = header::cbAnsi;
        l.ibBrefNbt = 184;
        l.ibBrefBbt = 192;
        l.ibCryptMethod = 461;
        l.ibAMapValid = 200;
        // [MS-PST] 2.2.2.7.7.1 BTPAGE (ANSI): 496 bytes of entries, no dwPadding.
        l.ibPageTrailer = 500;
        l.cbRgEntries = 496;
        l.cbBTEntry = 12;
        l.cbNBTEntry = 16;
        l.cbBlockTrailer = 12;
        l.ibTrailerBid = 4;
        l.ibTrailerCRC = 8;
        // [MS-PST] 2.2.2.8.3.3.1 SLBLOCK (ANSI): no dwPadding before rgentries.
        l.ibSLBlockRgentries = 4;
        l.cbSLEntry = 12;
        l.cbSIEntry = 8;
        return l;
    }
    if (wVer < 23) return std::nullopt;
    // [MS-PST] 2.2.2.6 HEADER (Unicode): ROOT at 180, bCryptMethod at 513.
    if (wVer == 36) {
        // The 4K form: 4096-byte pages whose BTPAGE has 2-byte counts and
        // whose trailer sits 8 bytes before the end; 512-byte block alignment;
        // BBTENTRY carries the inflated size of zlib-compressed blocks.
        l.format = Format::Unicode4K;
        l.cbPage = 4096;
        l.ibPageTrailer = 4072;
        l.cbRgEntries = 4056;
        l.cbCEnt = 2;
        l.bbtEntryHasCbInflated = true;
        l.cbBlockAlign = 512;
        l.cbBlockAlignFallback = 64;
        l.zlibBlocks = true;
    }
    return l;
}

// [MS-PST] 2.2.2.7.1 PAGETRAILER: ptype, ptypeRepeat, wSig, then bid and dwCRC
// (ANSI) or dwCRC and bid (Unicode).
PageTrailer FormatLayout::pageTrailer(const ByteReader& page) const {
    const std::size_t t = ibPageTrailer;
    PageTrailer out;
    out.ptype = page.u8(t);
    out.ptypeRepeat = page.u8(t + 1);
    out.dwCRC = page.u32(t + ibTrailerCRC);
    out.bid = id(page, t + ibTrailerBid);
    return out;
}

// [MS-PST] 2.2.2.7.7.1 BTPAGE: cEnt, cEntMax, cbEnt, cLevel after rgentries.
BTPageCounts FormatLayout::btPageCounts(const ByteReader& page) const {
    BTPageCounts out;
    out.cEnt = cbCEnt == 2 ? page.u16(cbRgEntries) : page.u8(cbRgEntries);
    out.cbEnt = page.u8(cbRgEntries + 2 * cbCEnt);
    out.cLevel = page.u8(cbRgEntries + 2 * cbCEnt + 1);
    return out;
}

// [MS-PST] 2.2.2.8.1 BLOCKTRAILER: cb, wSig, then bid and dwCRC (ANSI) or
// dwCRC and bid (Unicode).
BlockTrailer FormatLayout::blockTrailer(const ByteReader& r, std::size_t off) const {
    BlockTrailer out;
    out.cb = r.u16(off);
    out.dwCRC = r.u32(off + ibTrailerCRC);
    out.bid = id(r, off + ibTrailerBid);
    return out;
}

// [MS-PST] 2.2.2.7.7.3 BBTENTRY: BREF, cb, cRef (4K: cbInflated after cb).
BlockEntry FormatLayout::bbtEntry(const ByteReader& r, std::size_t off) const {
    BlockEntry e;
    const Bref b = bref(r, off);
    e.bid = b.bid;
    e.ib = b.ib;
    e.cb = r.u16(off + 2 * cbId);
    e.cbInflated = bbtEntryHasCbInflated ? r.u16(off + 2 * cbId + 2) : e.cb;
    return e;
}

// [MS-PST] 2.2.2.8.3.3.1.1 SLENTRY: nid (in an id-sized slot), bidData, bidSub.
SubnodeEntry FormatLayout::slEntry(const ByteReader& r, std::size_t off) const {
    SubnodeEntry e;
    e.nid = r.u32(off);
    e.bidData = id(r, off + cbId);
    e.bidSub = id(r, off + 2 * cbId);
    return e;
}

// [MS-PST] 2.2.2.7.7.4 NBTENTRY: the fields of an SLENTRY, then nidParent.
NodeEntry FormatLayout::nbtEntry(const ByteReader& r, std::size_t off) const {
    const SubnodeEntry s = slEntry(r, off);
    return {s.nid, s.bidData, s.bidSub, r.u32(off + 3 * cbId)};
}

}  // namespace corvalis::pst
