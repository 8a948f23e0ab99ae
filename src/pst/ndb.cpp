#include "pst/ndb.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "common/byte_reader.h"
#include "common/crc32.h"
#include "common/thread_owned.h"
#include "pst/crypt.h"

namespace corvalis::pst {

// "0x" and the upper-case digits without leading zeros ("0x0" for 0); every
// node's description is made with it, so no printf.
std::string hex(std::uint64_t v) {
    char buf[18];
    char* at = buf + sizeof buf;
    do {
        *--at = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    } while (v);
    *--at = 'x';
    *--at = '0';
    return std::string(at, buf + sizeof buf);
}

namespace {

constexpr std::uint64_t bidKey(std::uint64_t bid) {
    return bid & ~std::uint64_t(1);
}
constexpr bool bidInternal(std::uint64_t bid) {
    return (bid & 2) != 0;
}

}  // namespace

// One B-tree page, copied out of the file, with the first id field of each
// entry (the key a lookup compares) taken out once.
struct Ndb::PageView {
    // Entries are at least 12 bytes (an ANSI BTENTRY) in at most 4056.
    static constexpr std::size_t kMaxEntries = 4056 / 12;
    std::array<std::uint8_t, 4096> buf;
    ByteReader r;
    std::size_t cEnt = 0;
    std::size_t cbEnt = 0;
    int cLevel = 0;
    std::array<std::uint64_t, kMaxEntries> ids;  // the first cEnt are set
};

namespace {

std::atomic<std::uint64_t> nextSerial{1};

// The B-tree pages a thread read last, checked: every block lookup descends
// from the same root and most end in the leaf the one before ended in, so
// these few pages spare a copy out of the file, its lock and the trailer
// checks. Keyed by the reader's serial (never 0, never reused) and the page's
// offset and type; the least recently used slot is taken for a new page.
// Sixteen slots hold both descents a message read alternates between, node
// and block tree, at five levels each (a store of a million messages: 15 to
// 20 entries a 512-byte page); with eight, each descent pushed the other's
// upper levels out and every lookup read its pages again (9 % more user CPU at
// 100,000 messages).
struct PageMemo {
    struct Slot {
        std::uint64_t owner = 0;  // 0: empty
        std::uint64_t ib = 0;
        std::uint64_t bidKey = 0;  // the block id its trailer names, bit 0 clear
        std::uint64_t used = 0;
        std::uint8_t ptype = 0;
    };
    static constexpr std::size_t kSlots = 16;
    std::array<Slot, kSlots> slots;
    std::uint64_t clock = 0;
};
thread_local PageMemo pageMemo;

}  // namespace

Ndb::Ndb(std::unique_ptr<ByteSource> source, Options options)
    : source_(std::move(source)), serial_(nextSerial++), options_(options) {
    const std::uint64_t size = source_->size();
    if (size < header::cbAnsi)
        fail({NdbFault::HeaderSize, std::nullopt, header::cbAnsi, size},
             "not a PST file: " + std::to_string(size) + " bytes is shorter than a PST header");
    std::array<std::uint8_t, 564> bytes;
    const std::size_t have = std::size_t(std::min<std::uint64_t>(size, bytes.size()));
    source_->read(0, std::span(bytes).first(have));
    const ByteReader h(std::span<const std::uint8_t>(bytes.data(), header::cbAnsi));
    // [MS-PST] 2.2.2.6 HEADER.
    if (h.u32(header::dwMagic) != header::kMagic)
        fail({NdbFault::HeaderMagic, header::dwMagic, header::kMagic, h.u32(header::dwMagic)},
             "not a PST file: wrong magic (expected !BDN)");
    const std::uint16_t magicClient = h.u16(header::wMagicClient);
    if (magicClient != header::kMagicClientPst && magicClient != header::kMagicClientOst)
        fail({NdbFault::HeaderMagicClient, header::wMagicClient, std::nullopt, magicClient},
             "not a PST file: wMagicClient is " + hex(magicClient) +
                 ", expected 0x4D53 (SM) or 0x4F53 (SO)");
    const std::uint16_t wVer = h.u16(header::wVer);
    const auto layout = FormatLayout::forVersion(wVer);
    if (!layout)
        fail({NdbFault::HeaderVersion, header::wVer, std::nullopt, wVer},
             "not a supported PST file: wVer " + std::to_string(wVer) +
                 " (expected 14/15 ANSI, 23 Unicode or 36 Unicode 4K)");
    layout_ = *layout;
    if (size < layout_.cbHeader)
        fail({NdbFault::HeaderSize, std::nullopt, layout_.cbHeader, size},
             "not a PST file: truncated Unicode header (" + std::to_string(size) + " bytes)");
    const ByteReader full(std::span<const std::uint8_t>(bytes.data(), layout_.cbHeader));
    nbtRoot_ = layout_.bref(full, layout_.ibBrefNbt);
    bbtRoot_ = layout_.bref(full, layout_.ibBrefBbt);
    const std::uint8_t crypt = full.u8(layout_.ibCryptMethod);
    amapValid_ = full.u8(layout_.ibAMapValid) != 0;
    if (crc32(h.bytes(header::wMagicClient, header::cbCRCPartial)) != h.u32(header::dwCRCPartial)) {
        if (options_.strictCrc)
            fail({NdbFault::HeaderCrc, header::dwCRCPartial}, "header CRC mismatch (dwCRCPartial)");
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
            fail({NdbFault::HeaderCryptMethod, layout_.ibCryptMethod, std::nullopt, crypt},
                 "unsupported bCryptMethod " + hex(crypt));
    }
    if (nbtRoot_.ib == 0 || bbtRoot_.ib == 0 || nbtRoot_.ib >= size || bbtRoot_.ib >= size)
        fail({NdbFault::RootBref}, "root B-tree pages lie past the end of the file (NBT at " +
                                       hex(nbtRoot_.ib) + ", BBT at " + hex(bbtRoot_.ib) +
                                       ", file size " + hex(size) + ")");
    checkedPages_.assign((size / kCheckGranule + 64) / 64, 0);
}

namespace {
thread_local int quietReads = 0;
}

Ndb::Quiet::Quiet() {
    ++quietReads;
}
Ndb::Quiet::~Quiet() {
    --quietReads;
}

std::unique_lock<std::mutex> Ndb::lock() const {
    if (options_.oneCaller) return std::unique_lock<std::mutex>(mutex_, std::defer_lock);
    return std::unique_lock<std::mutex>(mutex_);
}

void Ndb::warn(const std::string& what) const {
    if (quietReads) return;
    const auto held = lock();
    if (warnings_.size() < kMaxWarnings)
        warnings_.push_back(name() + ": " + what);
    else
        ++droppedWarnings_;
}

std::vector<std::string> Ndb::takeWarnings() const {
    const auto held = lock();
    std::vector<std::string> out;
    out.swap(warnings_);
    if (droppedWarnings_) {
        out.push_back(name() + ": " + std::to_string(droppedWarnings_) +
                      " more warnings not shown");
        droppedWarnings_ = 0;
    }
    return out;
}

void Ndb::fail(Fault fault, const std::string& what) const {
    throw Error(name() + ": " + what, std::move(fault));
}

bool Ndb::firstCheck(std::uint64_t ib) const {
    const auto held = lock();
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
    if (ib > source_->size() || layout_.cbPage > source_->size() - ib)
        fail({NdbFault::PageOffset, ib}, std::string(kind) + " page " + hex(bid) + " at offset " +
                                             hex(ib) + " lies past the end of the file");
    source_->read(ib, std::span(p.buf).first(layout_.cbPage));
    p.r = ByteReader(std::span<const std::uint8_t>(p.buf).first(layout_.cbPage));
    const ByteReader& r = p.r;
    // [MS-PST] 2.2.2.7.1 PAGETRAILER.
    const PageTrailer trailer = layout_.pageTrailer(r);
    if (trailer.ptype != ptype || trailer.ptypeRepeat != ptype)
        fail({NdbFault::PageType, ib, ptype, trailer.ptype},
             std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) + ": page type " +
                 hex(trailer.ptype) + ", expected " + hex(ptype));
    if (bidKey(trailer.bid) != bidKey(bid))
        fail({NdbFault::PageBid, ib, bid, trailer.bid},
             std::string(kind) + " page at offset " + hex(ib) + ": trailer names block " +
                 hex(trailer.bid) + ", expected " + hex(bid));
    if (!quietReads && firstCheck(ib) &&
        crc32(r.bytes(0, layout_.ibPageTrailer)) != trailer.dwCRC) {
        const std::string msg =
            std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) + ": CRC mismatch";
        if (options_.strictCrc) fail({NdbFault::PageCrc, ib, std::nullopt, trailer.dwCRC}, msg);
        warn(msg);
    }
    // [MS-PST] 2.2.2.7.7.1 BTPAGE.
    const BTPageCounts counts = layout_.btPageCounts(r);
    p.cEnt = counts.cEnt;
    p.cbEnt = counts.cbEnt;
    p.cLevel = counts.cLevel;
    if (p.cbEnt < layout_.cbBTEntry || p.cEnt * p.cbEnt > layout_.cbRgEntries ||
        p.cEnt > PageView::kMaxEntries)
        fail({NdbFault::BTPageEntries, ib},
             std::string(kind) + " page " + hex(bid) + " at offset " + hex(ib) +
                 ": bad entry layout (cEnt " + std::to_string(p.cEnt) + ", cbEnt " +
                 std::to_string(p.cbEnt) + ")");
    // cbEnt >= cbBTEntry: every entry's id lies within rgentries.
    for (std::size_t i = 0; i < p.cEnt; ++i) p.ids[i] = layout_.id(r, i * p.cbEnt);
}

const Ndb::PageView& Ndb::page(std::uint64_t bid, std::uint64_t ib, std::uint8_t ptype) const {
    // The views live beside the memo's slots, one per slot, each made when
    // its slot is first taken: a thread that reads no page (and every
    // thread's start) is spared their 100 KiB.
    auto& views = threadOwned<std::array<std::unique_ptr<PageView>, PageMemo::kSlots>>();
    PageMemo& memo = pageMemo;
    std::size_t victim = 0;
    for (std::size_t i = 0; i < PageMemo::kSlots; ++i) {
        PageMemo::Slot& s = memo.slots[i];
        if (s.owner == serial_ && s.ib == ib && s.ptype == ptype && s.bidKey == bidKey(bid)) {
            s.used = ++memo.clock;
            return *views[i];
        }
        if (s.used < memo.slots[victim].used) victim = i;
    }
    PageMemo::Slot& s = memo.slots[victim];
    s.owner = 0;  // empty until the page has passed its checks
    if (!views[victim]) views[victim] = std::make_unique_for_overwrite<PageView>();
    readPage(bid, ib, ptype, *views[victim]);
    // A page read quietly skipped its CRC: it is not kept, so that the next
    // read checks it.
    if (!quietReads) s = {serial_, ib, bidKey(bid), ++memo.clock, ptype};
    return *views[victim];
}

// [MS-PST] 2.2.2.7.7 BTPAGE: intermediate pages (cLevel > 0) hold BTENTRY records (btkey, BREF)
// sorted by key; leaf pages hold BBTENTRY (block B-tree) or NBTENTRY (node B-tree) records. The
// descent, its depth cap and its level check are shared; keyOf maps an entry's first id field to
// its key and leaf parses the matching leaf entry.
template <class Entry, class KeyOf, class Leaf>
std::optional<Entry> Ndb::findInBTree(const char* what, Bref root, std::uint8_t ptype,
                                      std::uint64_t id, std::uint64_t key, std::size_t minLeafEnt,
                                      KeyOf keyOf, Leaf leaf) const {
    // Error text is built only on failure: this runs for every block read.
    auto tree = [&] { return std::string(what) + " B-tree"; };
    auto lookingUp = [&] { return std::string(" looking up ") + what + " " + hex(id); };
    std::uint64_t pageBid = root.bid, pageIb = root.ib;
    int level = -1;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxBTreeDepth)
            fail({NdbFault::BTPageLevel, pageIb}, tree() + " deeper than " +
                                                      std::to_string(kMaxBTreeDepth) + " levels" +
                                                      lookingUp());
        const PageView& p = page(pageBid, pageIb, ptype);
        if (level >= 0 && p.cLevel != level - 1)
            fail({NdbFault::BTPageLevel, pageIb, level - 1, p.cLevel},
                 tree() + " page " + hex(pageBid) + " at offset " + hex(pageIb) + " has level " +
                     std::to_string(p.cLevel) + " below a page of level " + std::to_string(level) +
                     " (cycle or corrupt tree)" + lookingUp());
        level = p.cLevel;
        if (p.cLevel == 0) {
            if (p.cbEnt < minLeafEnt)
                fail({NdbFault::BTPageEntries, pageIb, minLeafEnt, p.cbEnt},
                     tree() + " leaf page at offset " + hex(pageIb) + ": entries too small");
            for (std::size_t i = 0; i < p.cEnt; ++i)
                if (keyOf(p.ids[i]) == key) return leaf(p.r, i * p.cbEnt);
            return std::nullopt;
        }
        // Take the last BTENTRY whose key is <= the one looked for.
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < p.cEnt; ++i) {
            if (keyOf(p.ids[i]) <= key)
                pick = i;
            else
                break;
        }
        if (!pick) return std::nullopt;
        // [MS-PST] 2.2.2.7.7.2 BTENTRY: btkey, BREF.
        const Bref child = layout_.btEntryBref(p.r, *pick * p.cbEnt);
        pageBid = child.bid;
        pageIb = child.ib;
    }
}

std::optional<BlockEntry> Ndb::findBlock(std::uint64_t bid) const {
    auto e = findInBTree<BlockEntry>(
        "block", bbtRoot_, ptypeBBT, bid, bidKey(bid), 0,
        [](std::uint64_t raw) { return bidKey(raw); },
        [&](const ByteReader& r, std::size_t off) { return layout_.bbtEntry(r, off); });
    if (e || !freedReady_.load(std::memory_order_acquire)) return e;
    auto it =
        std::lower_bound(freed_.begin(), freed_.end(), bidKey(bid),
                         [](const BlockEntry& b, std::uint64_t k) { return bidKey(b.bid) < k; });
    if (it != freed_.end() && bidKey(it->bid) == bidKey(bid)) return *it;
    return std::nullopt;
}

void Ndb::forEachFreedNode(const std::function<void(const NodeEntry&)>& f) const {
    findFreedBlocks();
    const Quiet quiet;
    auto view = std::make_unique<PageView>();
    for (std::uint64_t ib : freedNbtPages_) {
        source_->read(ib, std::span(view->buf).first(layout_.cbPage));
        const ByteReader r(std::span<const std::uint8_t>(view->buf).first(layout_.cbPage));
        const BTPageCounts c = layout_.btPageCounts(r);
        if (c.cLevel != 0 || c.cbEnt < layout_.cbNBTEntry) continue;
        for (std::size_t i = 0; (i + 1) * c.cbEnt <= layout_.cbRgEntries; ++i)
            f(layout_.nbtEntry(r, i * c.cbEnt));
    }
}

std::vector<std::uint64_t> Ndb::findFreedBlocks() const {
    std::call_once(freedOnce_, [&] {
        scanFreeSpace(usedUnits());
        // Those the block B-tree still holds are not free (maps not valid, or stale).
        std::erase_if(freed_, [&](const BlockEntry& b) {
            try {
                return findBlock(b.bid).has_value();
            } catch (const Error&) {
                return false;
            }
        });
        for (const auto& b : freed_)
            if (!(b.bid & 2)) freedData_.push_back(b.bid);
        std::stable_sort(
            freed_.begin(), freed_.end(),
            [](const BlockEntry& a, const BlockEntry& b) { return bidKey(a.bid) < bidKey(b.bid); });
        freed_.erase(std::unique(freed_.begin(), freed_.end(),
                                 [](const BlockEntry& a, const BlockEntry& b) {
                                     return bidKey(a.bid) == bidKey(b.bid);
                                 }),
                     freed_.end());
        freedReady_.store(true, std::memory_order_release);
    });
    return freedData_;
}

std::vector<bool> Ndb::usedUnits() const {
    // [MS-PST] 2.2.2.7.2 AMAPPAGE: which 64-byte units are free; with maps
    // that are not valid, every unit is looked at.
    std::vector<bool> used;
    if (!amapValid_) return used;
    const std::uint64_t size = source_->size();
    const std::size_t bits = layout_.format == Format::Ansi ? 4 : 0;  // ANSI dwPadding
    used.assign(std::size_t(size / cbAMapUnit + 1), false);
    for (std::uint64_t ib = 0; ib < ibFirstAMap && ib / cbAMapUnit < used.size(); ib += cbAMapUnit)
        used[ib / cbAMapUnit] = true;  // the header and what follows it
    Bytes page(layout_.cbPage);
    for (std::uint64_t ib = ibFirstAMap; ib + layout_.cbPage <= size; ib += cbAMapSpan) {
        source_->read(ib, page);
        const ByteReader r(page);
        const PageTrailer t = layout_.pageTrailer(r);
        const bool valid = t.ptype == ptypeAMap && t.ptypeRepeat == ptypeAMap;
        for (std::uint64_t u = 0; u < 496 * 8; ++u) {
            const std::uint64_t unit = ib / cbAMapUnit + u;
            if (unit >= used.size()) break;
            // A map that is not an AMap page: its span counts as used.
            used[unit] = !valid || (page[bits + u / 8] >> (7 - u % 8)) & 1;
        }
    }
    return used;
}

void Ndb::scanFreeSpace(const std::vector<bool>& used) const {
    auto isFree = [&](std::uint64_t from, std::uint64_t to) {
        if (used.empty()) return true;
        for (std::uint64_t u = from / cbAMapUnit; u < (to + cbAMapUnit - 1) / cbAMapUnit; ++u)
            if (u >= used.size() || used[u]) return false;
        return true;
    };
    const std::uint64_t size = source_->size();
    const std::size_t align = layout_.cbBlockAlign;
    const std::size_t cbTrailer = layout_.cbBlockTrailer;
    const std::size_t maxData = 8192 - cbTrailer;
    const std::uint64_t chunk = 1 << 20;
    Bytes buf;
    for (std::uint64_t base = 0; base < size; base += chunk) {
        // Each chunk with the largest block before it, for blocks that end in it.
        const std::uint64_t from = base > 8192 ? base - 8192 : 0;
        const std::uint64_t to = std::min(size, base + chunk);
        buf.resize(std::size_t(to - from));
        source_->read(from, buf);
        const ByteReader r(buf);
        for (std::uint64_t end = (base / align + 1) * align; end <= to; end += align) {
            if (!isFree(end - cbTrailer, end)) continue;
            // [MS-PST] 2.2.2.7.1: a node B-tree page left in free space.
            if (end % layout_.cbPage == 0 && end - from >= layout_.cbPage &&
                isFree(end - layout_.cbPage, end)) {
                const ByteReader page(
                    r.bytes(std::size_t(end - layout_.cbPage - from), layout_.cbPage));
                const PageTrailer pt = layout_.pageTrailer(page);
                if (pt.ptype == ptypeNBT && pt.ptypeRepeat == ptypeNBT &&
                    crc32(page.bytes(0, layout_.ibPageTrailer)) == pt.dwCRC) {
                    freedNbtPages_.push_back(end - layout_.cbPage);
                    continue;
                }
            }
            const std::size_t t = std::size_t(end - cbTrailer - from);
            const BlockTrailer trailer = layout_.blockTrailer(r, t);
            if (trailer.cb == 0 || trailer.cb > maxData || trailer.bid == 0) continue;
            const std::uint64_t span = layout_.blockSpan(trailer.cb, align);
            if (span > end || end - span < from) continue;
            const std::uint64_t ib = end - span;
            if (r.u16(t + 2) != computeSig(ib, trailer.bid) || !isFree(ib, end)) continue;
            const auto data = r.bytes(std::size_t(ib - from), trailer.cb);
            if (crc32(data) != trailer.dwCRC) continue;
            freed_.push_back({trailer.bid, ib, trailer.cb, inflatedSize(trailer.bid, data)});
        }
    }
}

// [MS-PST] 5.1, 5.2: a data block's bytes as stored, made plain in place.
void Ndb::decode(std::span<std::uint8_t> data, std::uint64_t bid) const {
    if (encoding_ == Encoding::Permute)
        decodePermute(data);
    else if (encoding_ == Encoding::Cyclic)
        cryptCyclic(data, std::uint32_t(bid));
}

// The size a block found in free space holds once read. In the 4K layout a
// data block may be zlib-compressed, and only its BBTENTRY (gone with it)
// says to what size: it is inflated here to find out. Any other block holds
// what it stores.
std::uint16_t Ndb::inflatedSize(std::uint64_t bid, std::span<const std::uint8_t> stored) const {
    // RFC 1950 stream header: deflate, and the check bits.
    if (!layout_.zlibBlocks || bidInternal(bid) || stored.size() < 2)
        return std::uint16_t(stored.size());
    Bytes data(stored.begin(), stored.end());
    decode(data, bid);
    if ((data[0] & 0x0F) != 8 || (data[0] * 256 + data[1]) % 31 != 0)
        return std::uint16_t(stored.size());
    Bytes inflated(8192);
    uLongf n = inflated.size();
    if (uncompress(inflated.data(), &n, data.data(), data.size()) != Z_OK)
        return std::uint16_t(stored.size());
    return std::uint16_t(n);
}

std::optional<NodeEntry> Ndb::findNode(std::uint32_t nid) const {
    return findInBTree<NodeEntry>(
        "node", nbtRoot_, ptypeNBT, nid, nid, layout_.cbNBTEntry,
        [](std::uint64_t raw) -> std::uint64_t { return std::uint32_t(raw); },
        [&](const ByteReader& r, std::size_t off) { return layout_.nbtEntry(r, off); });
}

// [MS-PST] 2.2.2.7.7.1 BTPAGE walked whole, each page once; levels must fall
// by one as in a lookup.
void Ndb::forEachNode(bool unusedSlots,
                      const std::function<void(const NodeEntry&, bool live)>& f) const {
    const Quiet quiet;
    auto view = std::make_unique<PageView>();
    std::unordered_set<std::uint64_t> seen;
    struct At {
        Bref page;
        int parentLevel;
    };
    std::vector<At> stack{{nbtRoot_, kMaxBTreeDepth + 1}};
    while (!stack.empty()) {
        const At at = stack.back();
        stack.pop_back();
        if (!seen.insert(at.page.ib).second) continue;
        try {
            readPage(at.page.bid, at.page.ib, ptypeNBT, *view);
        } catch (const Error&) {
            continue;
        }
        const PageView& p = *view;
        if (p.cLevel >= at.parentLevel ||
            (at.parentLevel <= kMaxBTreeDepth && p.cLevel != at.parentLevel - 1))
            continue;
        if (p.cLevel > 0) {
            for (std::size_t i = p.cEnt; i-- > 0;)
                stack.push_back({layout_.btEntryBref(p.r, i * p.cbEnt), p.cLevel});
            continue;
        }
        if (p.cbEnt < layout_.cbNBTEntry) continue;
        for (std::size_t i = 0; i < p.cEnt; ++i) f(layout_.nbtEntry(p.r, i * p.cbEnt), true);
        if (unusedSlots)
            for (std::size_t i = p.cEnt; (i + 1) * p.cbEnt <= layout_.cbRgEntries; ++i)
                f(layout_.nbtEntry(p.r, i * p.cbEnt), false);
    }
}

NodeEntry Ndb::node(std::uint32_t nid) const {
    auto e = findNode(nid);
    if (!e)
        fail({NdbFault::NodeMissing, std::nullopt, nid},
             "node " + hex(nid) + " is not in the node B-tree");
    return *e;
}

Bytes Ndb::readBlock(std::uint64_t bid) const {
    Bytes data;
    appendBlock(bid, data);
    return data;
}

// The block's bytes go straight from the file to the end of `out`, where
// they are checked and decoded in place: a data tree of many blocks is made
// in one buffer, with no block copied twice.
void Ndb::appendBlock(std::uint64_t bid, Bytes& out) const {
    auto e = findBlock(bid);
    if (!e)
        fail({NdbFault::BlockMissing, std::nullopt, bid},
             "block " + hex(bid) + " is not in the block B-tree");
    std::uint64_t aligned = layout_.blockSpan(e->cb, layout_.cbBlockAlign);
    const std::uint64_t size = source_->size();
    // [MS-PST] 2.2.2.8.1 BLOCKTRAILER, at the end of the block's aligned span.
    std::array<std::uint8_t, 16> trailerBytes;
    const auto tail = std::span(trailerBytes).first(layout_.cbBlockTrailer);
    auto trailerAt = [&](std::uint64_t span) {
        if (e->ib > size || span > size - e->ib || span < tail.size()) return false;
        source_->read(e->ib + span - tail.size(), tail);
        return true;
    };
    auto matches = [&] {
        const BlockTrailer t = layout_.blockTrailer(ByteReader(tail), 0);
        return t.cb == e->cb && bidKey(t.bid) == bidKey(bid);
    };
    // 4K files: blocks are taken as 512-byte aligned; fall back to 64 when the
    // trailer is not found there.
    if (layout_.cbBlockAlignFallback) {
        const std::uint64_t small = layout_.blockSpan(e->cb, layout_.cbBlockAlignFallback);
        if (!(trailerAt(aligned) && matches()) && trailerAt(small) && matches()) aligned = small;
    }
    if (e->ib > size || aligned > size - e->ib || aligned < e->cb + tail.size())
        fail({NdbFault::BlockOffset, e->ib}, "block " + hex(bid) + " at offset " + hex(e->ib) +
                                                 " (" + std::to_string(e->cb) +
                                                 " bytes) lies past the end of the file");
    trailerAt(aligned);
    const BlockTrailer trailer = layout_.blockTrailer(ByteReader(tail), 0);
    if (trailer.cb != e->cb)
        fail({NdbFault::BlockTrailerSize, e->ib, e->cb, trailer.cb},
             "block " + hex(bid) + " at offset " + hex(e->ib) + ": trailer size " +
                 std::to_string(trailer.cb) + ", block B-tree says " + std::to_string(e->cb));
    if (bidKey(trailer.bid) != bidKey(bid))
        fail({NdbFault::BlockTrailerBid, e->ib, bid, trailer.bid},
             "block at offset " + hex(e->ib) + ": trailer names block " + hex(trailer.bid) +
                 ", expected " + hex(bid));
    const std::size_t start = out.size();
    source_->append(e->ib, e->cb, out);
    const std::span<std::uint8_t> data = std::span(out).subspan(start);
    if (crc32(data) != trailer.dwCRC) {
        const std::string msg = "block " + hex(bid) + " at offset " + hex(e->ib) + ": CRC mismatch";
        if (options_.strictCrc) fail({NdbFault::BlockCrc, e->ib, std::nullopt, trailer.dwCRC}, msg);
        warn(msg);
    }
    if (!bidInternal(e->bid)) decode(data, e->bid);
    if (layout_.zlibBlocks && e->cbInflated != e->cb && !data.empty()) {
        Bytes inflated(e->cbInflated);
        uLongf outLen = inflated.size();
        if (uncompress(inflated.data(), &outLen, data.data(), data.size()) != Z_OK ||
            outLen != inflated.size())
            fail({NdbFault::BlockInflate, e->ib, e->cbInflated},
                 "block " + hex(bid) + " at offset " + hex(e->ib) +
                     ": zlib data does not inflate to " + std::to_string(e->cbInflated) + " bytes");
        out.resize(start);
        out.insert(out.end(), inflated.begin(), inflated.end());
    }
}

bool Ndb::Visited::insert(std::uint64_t key) {
    if (many_.empty()) {
        if (std::find(few_.begin(), few_.begin() + count_, key) != few_.begin() + count_)
            return false;
        if (count_ < few_.size()) {
            few_[count_++] = key;
            return true;
        }
        many_.insert(few_.begin(), few_.end());
    }
    ++count_;
    return many_.insert(key).second;
}

void Ndb::collectData(std::uint64_t bid, int depth, DataSink& sink, Visited& seen,
                      const Bytes* block) const {
    if (!seen.insert(bidKey(bid)))
        fail({NdbFault::DataTreeCycle}, "data tree visits block " + hex(bid) + " twice (cycle)");
    if (!bidInternal(bid)) {
        if (sink.flat) {
            const std::size_t before = sink.flat->size();
            appendBlock(bid, *sink.flat);
            sink.total += sink.flat->size() - before;
        } else {
            sink.blocks->push_back(readBlock(bid));
            sink.total += sink.blocks->back().size();
        }
        if (sink.total > sink.limit)
            fail({NdbFault::XBlockSize, std::nullopt, sink.limit, sink.total},
                 "data tree is larger than its declared size " + std::to_string(sink.limit) +
                     " at block " + hex(bid));
        return;
    }
    Bytes read;
    if (!block) block = &(read = readBlock(bid));
    // [MS-PST] 2.2.2.8.3.1 XBLOCK / 2.2.2.8.3.2 XXBLOCK.
    ByteReader r(*block);
    const auto [btype, cLevel, cEnt] = internalBlockHeader(r);
    if (btype != btypeXBlock || (cLevel != 1 && cLevel != 2))
        fail({NdbFault::XBlockType}, "block " + hex(bid) + " is not an XBLOCK/XXBLOCK (btype " +
                                         hex(btype) + ", cLevel " + std::to_string(cLevel) + ")");
    if (depth > 0 && cLevel != 1)
        fail({NdbFault::XBlockType, std::nullopt, 1, cLevel},
             "XXBLOCK " + hex(bid) + " found below another XXBLOCK");
    r.require(layout_.ibXBlockRgbid, cEnt * layout_.cbId);
    for (std::size_t i = 0; i < cEnt; ++i) {
        const std::uint64_t child = layout_.id(r, layout_.ibXBlockRgbid + i * layout_.cbId);
        if (cLevel == 2) {
            if (!bidInternal(child))
                fail({NdbFault::XBlockChild},
                     "XXBLOCK " + hex(bid) + " points to data block " + hex(child));
        } else if (bidInternal(child)) {
            fail({NdbFault::XBlockChild},
                 "XBLOCK " + hex(bid) + " points to internal block " + hex(child));
        }
        collectData(child, depth + 1, sink, seen);
    }
}

// Walks a data tree into the sink: the XBLOCK's declared size bounds what is
// taken, and a total that differs from it is a warning.
void Ndb::walkData(std::uint64_t bid, DataSink& sink) const {
    Bytes head = readBlock(bid);
    ByteReader r(head);
    const std::uint64_t declared = r.u32(ibXBlockLcbTotal);
    if (declared > kMaxNodeData)
        fail({NdbFault::XBlockSize, std::nullopt, std::nullopt, declared},
             "data tree " + hex(bid) + " declares " + std::to_string(declared) + " bytes (limit " +
                 std::to_string(kMaxNodeData) + ")");
    sink.limit = declared;
    // The declared size is only a hint for the buffer: a damaged tree may
    // declare more than the file holds.
    if (sink.flat) sink.flat->reserve(std::size_t(std::min(declared, source_->size())));
    Visited seen;
    collectData(bid, 0, sink, seen, &head);
    if (sink.total != declared)
        warn("data tree " + hex(bid) + " holds " + std::to_string(sink.total) +
             " bytes, its XBLOCK declares " + std::to_string(declared));
}

std::vector<Bytes> Ndb::readDataBlocks(std::uint64_t bid) const {
    std::vector<Bytes> out;
    if (bid == 0) return out;
    if (!bidInternal(bid)) {  // one data block, the common case: no tree to walk
        out.push_back(readBlock(bid));
        return out;
    }
    DataSink sink{nullptr, &out};
    walkData(bid, sink);
    return out;
}

Bytes Ndb::readData(std::uint64_t bid) const {
    Bytes out;
    if (bid == 0) return out;
    if (!bidInternal(bid)) return readBlock(bid);
    DataSink sink{&out, nullptr};
    walkData(bid, sink);
    return out;
}

void Ndb::collectSubnodes(std::uint64_t bid, int depth, std::vector<SubnodeEntry>& out,
                          Visited& seen) const {
    if (depth > 4)
        fail({NdbFault::SubnodeDepth}, "subnode tree deeper than 4 levels at block " + hex(bid));
    // The blocks met so far; the top one goes in only when it has children
    // (most trees are one SLBLOCK and need no set).
    if (!seen.empty() && !seen.insert(bidKey(bid)))
        fail({NdbFault::SubnodeCycle}, "subnode tree visits block " + hex(bid) + " twice (cycle)");
    if (!bidInternal(bid))
        fail({NdbFault::SubnodeBid},
             "subnode tree block " + hex(bid) + " is not an internal block");
    Bytes b = readBlock(bid);
    ByteReader r(b);
    // [MS-PST] 2.2.2.8.3.3.1 SLBLOCK / 2.2.2.8.3.3.2 SIBLOCK.
    const auto [btype, cLevel, cEnt] = internalBlockHeader(r);
    if (btype != btypeSLBlock || cLevel > 1)
        fail({NdbFault::SLBlockType}, "block " + hex(bid) + " is not an SLBLOCK/SIBLOCK (btype " +
                                          hex(btype) + ", cLevel " + std::to_string(cLevel) + ")");
    const std::size_t base = layout_.ibSLBlockRgentries;
    if (cLevel == 0) {
        const std::size_t es = layout_.cbSLEntry;
        r.require(base, cEnt * es);
        if (out.size() + cEnt > kMaxSubnodes)
            fail({NdbFault::SubnodeCount},
                 "subnode tree at block " + hex(bid) + " has too many entries");
        out.reserve(out.size() + cEnt);
        for (std::size_t i = 0; i < cEnt; ++i) out.push_back(layout_.slEntry(r, base + i * es));
    } else {
        seen.insert(bidKey(bid));
        const std::size_t es = layout_.cbSIEntry;
        r.require(base, cEnt * es);
        for (std::size_t i = 0; i < cEnt; ++i) {
            const std::uint64_t child = layout_.siEntryBid(r, base + i * es);
            collectSubnodes(child, depth + 1, out, seen);
        }
    }
}

std::vector<SubnodeEntry> Ndb::readSubnodes(std::uint64_t bid) const {
    std::vector<SubnodeEntry> out;
    if (bid == 0) return out;
    Visited seen;
    collectSubnodes(bid, 0, out, seen);
    // An SLBLOCK lists its entries sorted already ([MS-PST] 2.2.2.8.3.3.1).
    const auto byNid = [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; };
    if (!std::is_sorted(out.begin(), out.end(), byNid))
        std::stable_sort(out.begin(), out.end(), byNid);
    return out;
}

}  // namespace corvalis::pst
