#pragma once
// Where the node-database records of [MS-PST] 2.2.2 keep their fields in each
// of the three file forms (ANSI, Unicode, Unicode 4K). The form is decided once
// from the header's wVer; every page, block and tree record is then read
// through the one FormatLayout, so no reader code asks which form it has.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/byte_reader.h"
#include "pst/types.h"

namespace corvalis::pst {

// [MS-PST] 2.2.2.6 HEADER: the fields at the same place in every form.
namespace header {
constexpr std::size_t dwMagic = 0;
constexpr std::size_t dwCRCPartial = 4;
constexpr std::size_t wMagicClient = 8;
constexpr std::size_t wVer = 10;
constexpr std::size_t cbCRCPartial = 471;     // bytes covered by dwCRCPartial, from wMagicClient
constexpr std::size_t cbAnsi = 512;           // the shortest header (ANSI)
constexpr std::uint32_t kMagic = 0x4E444221;  // "!BDN"
constexpr std::uint16_t kMagicClientPst = 0x4D53;  // "SM"
constexpr std::uint16_t kMagicClientOst = 0x4F53;  // "SO"
}  // namespace header

// [MS-PST] 2.2.2.7.1 PAGETRAILER ptype values.
constexpr std::uint8_t ptypeBBT = 0x80;
constexpr std::uint8_t ptypeNBT = 0x81;
constexpr std::uint8_t ptypeAMap = 0x84;
// [MS-PST] 2.2.2.7.2 AMap pages: the first at 0x4400, then one every 253,952
// bytes, each bit of rgbAMapBits (496 bytes) standing for 64 bytes from the
// page's own offset on.
constexpr std::uint64_t ibFirstAMap = 0x4400;
constexpr std::uint64_t cbAMapSpan = 496 * 8 * 64;
constexpr std::uint64_t cbAMapUnit = 64;

// [MS-PST] 2.2.2.8.3 block types of the internal blocks.
constexpr std::uint8_t btypeXBlock = 0x01;   // XBLOCK / XXBLOCK
constexpr std::uint8_t btypeSLBlock = 0x02;  // SLBLOCK / SIBLOCK

// [MS-PST] 2.2.2.4 BREF.
struct Bref {
    std::uint64_t bid = 0;
    std::uint64_t ib = 0;
};

// [MS-PST] 2.2.2.7.7.3 BBTENTRY (4K: plus the inflated size).
struct BlockEntry {
    std::uint64_t bid = 0;
    std::uint64_t ib = 0;
    std::uint16_t cb = 0;          // bytes stored
    std::uint16_t cbInflated = 0;  // 4K files: bytes after zlib inflation
};

// [MS-PST] 2.2.2.7.7.4 NBTENTRY.
struct NodeEntry {
    std::uint32_t nid = 0;
    std::uint64_t bidData = 0;
    std::uint64_t bidSub = 0;
    std::uint32_t nidParent = 0;
};

// [MS-PST] 2.2.2.8.3.3.1.1 SLENTRY.
struct SubnodeEntry {
    std::uint32_t nid = 0;
    std::uint64_t bidData = 0;
    std::uint64_t bidSub = 0;
};

// [MS-PST] 2.2.2.7.1 PAGETRAILER.
struct PageTrailer {
    std::uint8_t ptype = 0;
    std::uint8_t ptypeRepeat = 0;
    std::uint32_t dwCRC = 0;
    std::uint64_t bid = 0;
};

// [MS-PST] 2.2.2.8.1 BLOCKTRAILER.
struct BlockTrailer {
    std::uint16_t cb = 0;
    std::uint32_t dwCRC = 0;
    std::uint64_t bid = 0;
};

// [MS-PST] 2.2.2.7.7.1 BTPAGE: the fields after rgentries.
struct BTPageCounts {
    std::size_t cEnt = 0;
    std::size_t cbEnt = 0;
    int cLevel = 0;
};

// [MS-PST] 2.2.2.8.3.1 XBLOCK / 2.2.2.8.3.3.1 SLBLOCK: the header common to
// the internal blocks.
struct InternalBlockHeader {
    std::uint8_t btype = 0;
    std::uint8_t cLevel = 0;
    std::size_t cEnt = 0;
};
inline InternalBlockHeader internalBlockHeader(const ByteReader& r) {
    return {r.u8(0), r.u8(1), r.u16(2)};
}
constexpr std::size_t ibXBlockLcbTotal = 4;  // XBLOCK.lcbTotal: the data tree's size

struct FormatLayout {
    // The layout of a header version: wVer 14/15 ANSI, 23 and up Unicode, 36
    // Unicode 4K; none for an unknown version.
    static std::optional<FormatLayout> forVersion(std::uint16_t wVer);

    Format format = Format::Unicode;
    std::size_t cbId = 8;  // a BID, an IB, and a NID's slot in B-tree entries

    // [MS-PST] 2.2.2.6 HEADER and 2.2.2.5 ROOT.
    std::size_t cbHeader = 564;
    std::size_t ibBrefNbt = 216;      // ROOT.BREFNBT
    std::size_t ibBrefBbt = 232;      // ROOT.BREFBBT
    std::size_t ibCryptMethod = 513;  // bCryptMethod
    std::size_t ibAMapValid = 248;    // ROOT.fAMapValid

    // [MS-PST] 2.2.2.7 pages: size, PAGETRAILER place, BTPAGE counts.
    std::size_t cbPage = 512;
    std::size_t ibPageTrailer = 496;  // 4K: 4072, followed by 8 unused bytes
    std::size_t cbRgEntries = 488;    // BTPAGE.rgentries; cEnt follows
    std::size_t cbCEnt = 1;           // cEnt and cEntMax (4K: 2 bytes each)

    // [MS-PST] 2.2.2.7.7.2-4 B-tree entry sizes.
    std::size_t cbBTEntry = 24;   // the smallest entry of any B-tree page
    std::size_t cbNBTEntry = 32;  // the smallest node B-tree leaf entry
    bool bbtEntryHasCbInflated = false;

    // [MS-PST] 2.2.2.8 blocks: trailer, alignment, 4K compression.
    std::size_t cbBlockTrailer = 16;
    // PAGETRAILER and BLOCKTRAILER alike: bid and dwCRC swap places between
    // the ANSI and the Unicode forms.
    std::size_t ibTrailerBid = 8;
    std::size_t ibTrailerCRC = 4;
    std::size_t cbBlockAlign = 64;
    // 4K: blocks found at the 64-byte alignment of the smaller form when the
    // trailer is not at the 512-byte one. Zero: no fallback.
    std::size_t cbBlockAlignFallback = 0;
    bool zlibBlocks = false;

    // [MS-PST] 2.2.2.8.3: where the entries of XBLOCK and SLBLOCK begin, and
    // the SLENTRY and SIENTRY sizes.
    std::size_t ibXBlockRgbid = 8;
    std::size_t ibSLBlockRgentries = 8;  // ANSI has no dwPadding
    std::size_t cbSLEntry = 24;
    std::size_t cbSIEntry = 16;

    // A BID or IB at off (cbId bytes).
    std::uint64_t id(const ByteReader& r, std::size_t off) const {
        return cbId == 8 ? r.u64(off) : r.u32(off);
    }
    Bref bref(const ByteReader& r, std::size_t off) const {
        return {id(r, off), id(r, off + cbId)};
    }
    // The trailer of a whole page.
    PageTrailer pageTrailer(const ByteReader& page) const;
    BTPageCounts btPageCounts(const ByteReader& page) const;
    // The trailer that begins at off.
    BlockTrailer blockTrailer(const ByteReader& r, std::size_t off) const;
    // Bytes a block of cb data bytes takes in the file with its trailer.
    std::uint64_t blockSpan(std::uint64_t cb, std::size_t align) const {
        return (cb + cbBlockTrailer + align - 1) / align * align;
    }
    // The leaf entries of the B-trees and subnode trees at off.
    BlockEntry bbtEntry(const ByteReader& r, std::size_t off) const;
    NodeEntry nbtEntry(const ByteReader& r, std::size_t off) const;
    SubnodeEntry slEntry(const ByteReader& r, std::size_t off) const;
    // The child BID of the SIENTRY at off.
    std::uint64_t siEntryBid(const ByteReader& r, std::size_t off) const {
        return id(r, off + cbId);
    }
    // The child BREF of the BTENTRY at off.
    Bref btEntryBref(const ByteReader& r, std::size_t off) const { return bref(r, off + cbId); }
};

}  // namespace corvalis::pst
