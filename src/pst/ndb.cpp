#include "pst/ndb.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/byte_reader.h"
#include "common/crc32.h"
#include "pst/crypt.h"

namespace corvalis::pst {

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

namespace {

constexpr std::uint8_t ptypeBBT = 0x80;  // [MS-PST] 2.2.2.7.1
constexpr std::uint8_t ptypeNBT = 0x81;

constexpr std::uint64_t bidKey(std::uint64_t bid) {
    return bid & ~std::uint64_t(1);
}
constexpr bool bidInternal(std::uint64_t bid) {
    return (bid & 2) != 0;
}

}  // namespace

// One B-tree page, copied out of the file.
struct Ndb::PageView {
    std::array<std::uint8_t, 4096> buf;
    ByteReader r;
    std::size_t cEnt = 0;
    std::size_t cbEnt = 0;
    int cLevel = 0;
};

Ndb::Ndb(std::unique_ptr<ByteSource> source, Options options)
    : source_(std::move(source)), options_(options) {
    const std::uint64_t size = source_->size();
    if (size < 512)
        fail("not a PST file: " + std::to_string(size) + " bytes is shorter than a PST header");
    std::array<std::uint8_t, 564> header;
    source_->read(0, std::span(header).first(std::min<std::uint64_t>(size, header.size())));
    const ByteReader h(std::span<const std::uint8_t>(header.data(), 512));
    // [MS-PST] 2.2.2.6 HEADER.
    if (h.u32(0) != 0x4E444221) fail("not a PST file: wrong magic (expected !BDN)");
    const std::uint16_t magicClient = h.u16(8);
    if (magicClient != 0x4D53 && magicClient != 0x4F53)
        fail("not a PST file: wMagicClient is " + hex(magicClient) +
             ", expected 0x4D53 (SM) or 0x4F53 (SO)");
    const std::uint16_t wVer = h.u16(10);
    std::uint8_t crypt = 0;
    if (wVer == 14 || wVer == 15) {
        format_ = Format::Ansi;
        // ROOT at 164: BREFNBT at 184, BREFBBT at 192.
        nbtBid_ = h.u32(184);
        nbtIb_ = h.u32(188);
        bbtBid_ = h.u32(192);
        bbtIb_ = h.u32(196);
        crypt = h.u8(461);
        pageSize_ = 512;
        blockAlign_ = 64;
        blockTrailer_ = 12;
    } else if (wVer >= 23) {
        if (size < 564)
            fail("not a PST file: truncated Unicode header (" + std::to_string(size) + " bytes)");
        format_ = wVer == 36 ? Format::Unicode4K : Format::Unicode;
        ByteReader u(header);
        // ROOT at 180: BREFNBT at 216, BREFBBT at 232.
        nbtBid_ = u.u64(216);
        nbtIb_ = u.u64(224);
        bbtBid_ = u.u64(232);
        bbtIb_ = u.u64(240);
        crypt = u.u8(513);
        pageSize_ = format_ == Format::Unicode4K ? 4096 : 512;
        blockAlign_ = format_ == Format::Unicode4K ? 512 : 64;
        blockTrailer_ = 16;
    } else {
        fail("not a supported PST file: wVer " + std::to_string(wVer) +
             " (expected 14/15 ANSI, 23 Unicode or 36 Unicode 4K)");
    }
    // dwCRCPartial covers 471 bytes from wMagicClient.
    if (crc32(h.bytes(8, 471)) != h.u32(4)) {
        if (options_.strictCrc) fail("header CRC mismatch (dwCRCPartial)");
        warn("header CRC mismatch (dwCRCPartial)");
    }
    switch (crypt) {
        case 0:
            encoding_ = Encoding::None;
            break;
        case 1:
            encoding_ = Encoding::Permute;
            break;
        case 2:
            encoding_ = Encoding::Cyclic;
            break;
        default:
            fail("unsupported bCryptMethod " + hex(crypt));
    }
    if (nbtIb_ == 0 || bbtIb_ == 0 || nbtIb_ >= size || bbtIb_ >= size)
        fail("root B-tree pages lie past the end of the file (NBT at " + hex(nbtIb_) + ", BBT at " +
             hex(bbtIb_) + ", file size " + hex(size) + ")");
    checkedPages_.assign((size / kCheckGranule + 64) / 64, 0);
}

void Ndb::warn(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (warnings_.size() < kMaxWarnings)
        warnings_.push_back(name() + ": " + what);
    else
        ++droppedWarnings_;
}

std::vector<std::string> Ndb::takeWarnings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(warnings_);
    if (droppedWarnings_) {
        out.push_back(name() + ": " + std::to_string(droppedWarnings_) +
                      " more warnings not shown");
        droppedWarnings_ = 0;
    }
    return out;
}

void Ndb::fail(const std::string& what) const {
    throw Error(name() + ": " + what);
}

bool Ndb::firstCheck(std::uint64_t ib) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ib % kCheckGranule == 0) {
        std::uint64_t& word = checkedPages_[ib / kCheckGranule / 64];
        const std::uint64_t bit = std::uint64_t(1) << (ib / kCheckGranule % 64);
        const bool first = (word & bit) == 0;
        word |= bit;
        return first;
    }
    return checkedOddPages_.insert(ib).second;
}

void Ndb::readPage(std::uint64_t bid, std::uint64_t ib, std::uint8_t ptype, PageView& p) const {
    const char* kind = ptype == ptypeBBT ? "block B-tree" : "node B-tree";
    if (ib > source_->size() || pageSize_ > source_->size() - ib)
        fail(std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) +
             " lies past the end of the file");
    source_->read(ib, std::span(p.buf).first(pageSize_));
    p.r = ByteReader(std::span<const std::uint8_t>(p.buf).first(pageSize_));
    const ByteReader& r = p.r;
    // [MS-PST] 2.2.2.7.1 PAGETRAILER.
    // 4K pages keep the 16-byte trailer at 4072, followed by 8 unused bytes.
    const std::size_t trailer =
        format_ == Format::Unicode4K ? 4072 : pageSize_ - (unicode() ? 16 : 12);
    const std::uint8_t pt = r.u8(trailer), ptRepeat = r.u8(trailer + 1);
    const std::uint64_t trailerBid = unicode() ? r.u64(trailer + 8) : r.u32(trailer + 4);
    const std::uint32_t crc = unicode() ? r.u32(trailer + 4) : r.u32(trailer + 8);
    if (pt != ptype || ptRepeat != ptype)
        fail(std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) + ": page type " +
             hex(pt) + ", expected " + hex(ptype));
    if (bidKey(trailerBid) != bidKey(bid))
        fail(std::string(kind) + " page at offset " + hex(ib) + ": trailer names block " +
             hex(trailerBid) + ", expected " + hex(bid));
    if (firstCheck(ib) && crc32(r.bytes(0, trailer)) != crc) {
        const std::string msg =
            std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) + ": CRC mismatch";
        if (options_.strictCrc) fail(msg);
        warn(msg);
    }
    // [MS-PST] 2.2.2.7.7.1 BTPAGE.
    std::size_t area;
    if (format_ == Format::Unicode4K) {
        area = 4056;
        p.cEnt = r.u16(4056);
        p.cbEnt = r.u8(4060);
        p.cLevel = r.u8(4061);
    } else {
        area = unicode() ? 488 : 496;
        p.cEnt = r.u8(area);
        p.cbEnt = r.u8(area + 2);
        p.cLevel = r.u8(area + 3);
    }
    const std::size_t minEnt = unicode() ? 24 : 12;
    if (p.cbEnt < minEnt || p.cEnt * p.cbEnt > area)
        fail(std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) +
             ": bad entry layout (cEnt " + std::to_string(p.cEnt) + ", cbEnt " +
             std::to_string(p.cbEnt) + ")");
}

// [MS-PST] 2.2.2.7.7 BTPAGE: intermediate pages (cLevel > 0) hold BTENTRY records (btkey, BREF)
// sorted by key; leaf pages hold BBTENTRY (block B-tree) or NBTENTRY (node B-tree) records. The
// descent, its depth cap and its level check are shared; keyOf maps an entry's first id field to
// its key and leaf parses the matching leaf entry.
template <class Entry, class KeyOf, class Leaf>
std::optional<Entry> Ndb::findInBTree(const char* what, std::uint64_t rootBid, std::uint64_t rootIb,
                                      std::uint8_t ptype, std::uint64_t id, std::uint64_t key,
                                      std::size_t minLeafEnt, KeyOf keyOf, Leaf leaf) const {
    // Error text is built only on failure: this runs for every block read.
    auto tree = [&] { return std::string(what) + " B-tree"; };
    auto lookingUp = [&] { return std::string(" looking up ") + what + " " + hex(id); };
    const std::size_t idSize = unicode() ? 8 : 4;
    std::uint64_t pageBid = rootBid, pageIb = rootIb;
    int level = -1;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxBTreeDepth)
            fail(tree() + " deeper than " + std::to_string(kMaxBTreeDepth) + " levels" +
                 lookingUp());
        PageView p;
        readPage(pageBid, pageIb, ptype, p);
        if (level >= 0 && p.cLevel != level - 1)
            fail(tree() + " page " + hex(pageBid) + " at offset " + hex(pageIb) + " has level " +
                 std::to_string(p.cLevel) + " below a page of level " + std::to_string(level) +
                 " (cycle or corrupt tree)" + lookingUp());
        level = p.cLevel;
        auto rd = [&](std::size_t off) -> std::uint64_t {
            return idSize == 8 ? p.r.u64(off) : p.r.u32(off);
        };
        if (p.cLevel == 0) {
            if (p.cbEnt < minLeafEnt)
                fail(tree() + " leaf page at offset " + hex(pageIb) + ": entries too small");
            for (std::size_t i = 0; i < p.cEnt; ++i) {
                const std::size_t off = i * p.cbEnt;
                if (keyOf(rd(off)) == key) return leaf(p.r, off, rd);
            }
            return std::nullopt;
        }
        // Take the last BTENTRY whose key is <= the one looked for.
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < p.cEnt; ++i) {
            if (keyOf(rd(i * p.cbEnt)) <= key)
                pick = i;
            else
                break;
        }
        if (!pick) return std::nullopt;
        pageBid = rd(*pick * p.cbEnt + idSize);
        pageIb = rd(*pick * p.cbEnt + 2 * idSize);
    }
}

std::optional<BlockEntry> Ndb::findBlock(std::uint64_t bid) const {
    const std::size_t idSize = unicode() ? 8 : 4;
    // BBTENTRY: BREF (bid, ib), cb, cRef; 4K files put the inflated size after cb.
    return findInBTree<BlockEntry>(
        "block", bbtBid_, bbtIb_, ptypeBBT, bid, bidKey(bid), 0,
        [](std::uint64_t raw) { return bidKey(raw); },
        [&](const ByteReader& r, std::size_t off, const auto& rd) {
            BlockEntry e;
            e.bid = rd(off);
            e.ib = rd(off + idSize);
            e.cb = r.u16(off + 2 * idSize);
            e.cbInflated = format_ == Format::Unicode4K ? r.u16(off + 2 * idSize + 2) : e.cb;
            return e;
        });
}

std::optional<NodeEntry> Ndb::findNode(std::uint32_t nid) const {
    const std::size_t idSize = unicode() ? 8 : 4;
    // NBTENTRY: nid (padded to the id size), bidData, bidSub, nidParent.
    return findInBTree<NodeEntry>(
        "node", nbtBid_, nbtIb_, ptypeNBT, nid, nid, unicode() ? 32 : 16,
        [](std::uint64_t raw) -> std::uint64_t { return std::uint32_t(raw); },
        [&](const ByteReader& r, std::size_t off, const auto& rd) {
            NodeEntry e;
            e.nid = nid;
            e.bidData = rd(off + idSize);
            e.bidSub = rd(off + 2 * idSize);
            e.nidParent = r.u32(off + 3 * idSize);
            return e;
        });
}

NodeEntry Ndb::node(std::uint32_t nid) const {
    auto e = findNode(nid);
    if (!e) fail("node " + hex(nid) + " is not in the node B-tree");
    return *e;
}

Bytes Ndb::readBlock(std::uint64_t bid) const {
    auto e = findBlock(bid);
    if (!e) fail("block " + hex(bid) + " is not in the block B-tree");
    const std::uint64_t need = e->cb + blockTrailer_;
    std::uint64_t aligned = (need + blockAlign_ - 1) / blockAlign_ * blockAlign_;
    const std::uint64_t size = source_->size();
    // 4K files: blocks are taken as 512-byte aligned; fall back to 64 when the
    // trailer is not found there.
    if (format_ == Format::Unicode4K) {
        const std::uint64_t small = (need + 63) / 64 * 64;
        auto trailerAt = [&](std::uint64_t span) {
            if (e->ib > size || span > size - e->ib) return false;
            std::array<std::uint8_t, 16> trailer;
            source_->read(e->ib + span - blockTrailer_, std::span(trailer).first(blockTrailer_));
            ByteReader t(std::span<const std::uint8_t>(trailer).first(blockTrailer_));
            return t.u16(0) == e->cb && bidKey(t.u64(8)) == bidKey(bid);
        };
        if (!trailerAt(aligned) && trailerAt(small)) aligned = small;
    }
    if (e->ib > size || aligned > size - e->ib)
        fail("block " + hex(bid) + " at offset " + hex(e->ib) + " (" + std::to_string(e->cb) +
             " bytes) lies past the end of the file");
    Bytes data(aligned);
    source_->read(e->ib, data);
    ByteReader r(data);
    // [MS-PST] 2.2.2.8.1 BLOCKTRAILER.
    const std::size_t t = aligned - blockTrailer_;
    const std::uint16_t cb = r.u16(t);
    const std::uint64_t trailerBid = unicode() ? r.u64(t + 8) : r.u32(t + 4);
    const std::uint32_t crc = unicode() ? r.u32(t + 4) : r.u32(t + 8);
    if (cb != e->cb)
        fail("block " + hex(bid) + " at offset " + hex(e->ib) + ": trailer size " +
             std::to_string(cb) + ", block B-tree says " + std::to_string(e->cb));
    if (bidKey(trailerBid) != bidKey(bid))
        fail("block at offset " + hex(e->ib) + ": trailer names block " + hex(trailerBid) +
             ", expected " + hex(bid));
    data.resize(e->cb);
    if (crc32(data) != crc) {
        const std::string msg = "block " + hex(bid) + " at offset " + hex(e->ib) + ": CRC mismatch";
        if (options_.strictCrc) fail(msg);
        warn(msg);
    }
    if (!bidInternal(e->bid)) {
        if (encoding_ == Encoding::Permute)
            decodePermute(data);
        else if (encoding_ == Encoding::Cyclic)
            cryptCyclic(data, std::uint32_t(e->bid));
    }
    if (format_ == Format::Unicode4K && e->cbInflated != e->cb && !data.empty()) {
        Bytes out(e->cbInflated);
        uLongf outLen = out.size();
        if (uncompress(out.data(), &outLen, data.data(), data.size()) != Z_OK ||
            outLen != out.size())
            fail("block " + hex(bid) + " at offset " + hex(e->ib) +
                 ": zlib data does not inflate to " + std::to_string(e->cbInflated) + " bytes");
        data.swap(out);
    }
    return data;
}

void Ndb::collectData(std::uint64_t bid, int depth, std::vector<Bytes>& out, std::uint64_t& total,
                      std::uint64_t limit, std::unordered_set<std::uint64_t>& seen) const {
    if (!seen.insert(bidKey(bid)).second)
        fail("data tree visits block " + hex(bid) + " twice (cycle)");
    Bytes b = readBlock(bid);
    if (!bidInternal(bid)) {
        total += b.size();
        if (total > limit)
            fail("data tree is larger than its declared size " + std::to_string(limit) +
                 " at block " + hex(bid));
        out.push_back(std::move(b));
        return;
    }
    // [MS-PST] 2.2.2.8.3.1 XBLOCK / 2.2.2.8.3.2 XXBLOCK.
    ByteReader r(b);
    const std::uint8_t btype = r.u8(0), cLevel = r.u8(1);
    const std::size_t cEnt = r.u16(2);
    if (btype != 0x01 || (cLevel != 1 && cLevel != 2))
        fail("block " + hex(bid) + " is not an XBLOCK/XXBLOCK (btype " + hex(btype) + ", cLevel " +
             std::to_string(cLevel) + ")");
    if (depth > 0 && cLevel != 1) fail("XXBLOCK " + hex(bid) + " found below another XXBLOCK");
    const std::size_t idSize = unicode() ? 8 : 4;
    r.require(8, cEnt * idSize);
    for (std::size_t i = 0; i < cEnt; ++i) {
        const std::uint64_t child = idSize == 8 ? r.u64(8 + i * 8) : r.u32(8 + i * 4);
        if (cLevel == 2) {
            if (!bidInternal(child))
                fail("XXBLOCK " + hex(bid) + " points to data block " + hex(child));
            collectData(child, depth + 1, out, total, limit, seen);
        } else {
            if (bidInternal(child))
                fail("XBLOCK " + hex(bid) + " points to internal block " + hex(child));
            collectData(child, depth + 1, out, total, limit, seen);
        }
    }
}

std::vector<Bytes> Ndb::readDataBlocks(std::uint64_t bid) const {
    std::vector<Bytes> out;
    if (bid == 0) return out;
    std::uint64_t limit = kMaxNodeData;
    std::uint64_t declared = 0;
    if (bidInternal(bid)) {
        Bytes head = readBlock(bid);
        ByteReader r(head);
        declared = r.u32(4);
        if (declared > kMaxNodeData)
            fail("data tree " + hex(bid) + " declares " + std::to_string(declared) +
                 " bytes (limit " + std::to_string(kMaxNodeData) + ")");
        limit = declared;
    }
    std::uint64_t total = 0;
    std::unordered_set<std::uint64_t> seen;
    collectData(bid, 0, out, total, limit, seen);
    if (bidInternal(bid) && total != declared)
        warn("data tree " + hex(bid) + " holds " + std::to_string(total) +
             " bytes, its XBLOCK declares " + std::to_string(declared));
    return out;
}

Bytes Ndb::readData(std::uint64_t bid) const {
    auto blocks = readDataBlocks(bid);
    if (blocks.size() == 1) return std::move(blocks[0]);
    std::size_t n = 0;
    for (auto& b : blocks) n += b.size();
    Bytes out;
    out.reserve(n);
    for (auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

void Ndb::collectSubnodes(std::uint64_t bid, int depth, std::vector<SubnodeEntry>& out,
                          std::unordered_set<std::uint64_t>& seen) const {
    if (depth > 4) fail("subnode tree deeper than 4 levels at block " + hex(bid));
    if (!seen.insert(bidKey(bid)).second)
        fail("subnode tree visits block " + hex(bid) + " twice (cycle)");
    if (!bidInternal(bid)) fail("subnode tree block " + hex(bid) + " is not an internal block");
    Bytes b = readBlock(bid);
    ByteReader r(b);
    // [MS-PST] 2.2.2.8.3.3.1 SLBLOCK / 2.2.2.8.3.3.2 SIBLOCK.
    const std::uint8_t btype = r.u8(0), cLevel = r.u8(1);
    const std::size_t cEnt = r.u16(2);
    if (btype != 0x02 || cLevel > 1)
        fail("block " + hex(bid) + " is not an SLBLOCK/SIBLOCK (btype " + hex(btype) + ", cLevel " +
             std::to_string(cLevel) + ")");
    const bool u = unicode();
    const std::size_t base = u ? 8 : 4;
    if (cLevel == 0) {
        const std::size_t es = u ? 24 : 12;
        r.require(base, cEnt * es);
        if (out.size() + cEnt > kMaxSubnodes)
            fail("subnode tree at block " + hex(bid) + " has too many entries");
        for (std::size_t i = 0; i < cEnt; ++i) {
            const std::size_t o = base + i * es;
            SubnodeEntry e;
            e.nid = r.u32(o);
            e.bidData = u ? r.u64(o + 8) : r.u32(o + 4);
            e.bidSub = u ? r.u64(o + 16) : r.u32(o + 8);
            out.push_back(e);
        }
    } else {
        const std::size_t es = u ? 16 : 8;
        r.require(base, cEnt * es);
        for (std::size_t i = 0; i < cEnt; ++i) {
            const std::size_t o = base + i * es;
            const std::uint64_t child = u ? r.u64(o + 8) : r.u32(o + 4);
            collectSubnodes(child, depth + 1, out, seen);
        }
    }
}

std::vector<SubnodeEntry> Ndb::readSubnodes(std::uint64_t bid) const {
    std::vector<SubnodeEntry> out;
    if (bid == 0) return out;
    std::unordered_set<std::uint64_t> seen;
    collectSubnodes(bid, 0, out, seen);
    std::stable_sort(out.begin(), out.end(),
                     [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    return out;
}

}  // namespace corvalis::pst
