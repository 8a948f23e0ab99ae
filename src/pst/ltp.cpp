/*
 * Reads the LTP layer of a node. A Heap wraps a node's data blocks and resolves HIDs to
 * allocations through each block's page map. readBth walks a BTH stored in that heap down to its
 * leaf records. NodeContext pairs the heap with the node's subnode list, so an HNID can name
 * either a heap allocation or a subnode's data. readPropertyContext turns a PC's BTH records into
 * properties. Table parses a TC's TCINFO once, then serves rows and cells from the row matrix.
 * Hard faults go through fail with the node's description prefixed; recoverable ones go to the
 * Ndb's warn.
 */
#include "pst/ltp.h"

#include <algorithm>
#include <unordered_set>

#include "common/byte_reader.h"

namespace corvalis::pst {

using namespace corvalis::mapi;

namespace {

// Where the fields of the LTP records lie ([MS-PST] 2.3); the same in every
// file form.
namespace hnhdr {  // 2.3.1.2 HNHDR
// These are offsets within each record. pcbth::wPropId and wPropType are both 0 because the first
// is read from the key span and the second from the data span.
constexpr std::size_t ibHnpm = 0, bSig = 2, bClientSig = 3, hidUserRoot = 4, cbSize = 12;
constexpr std::uint8_t kSig = 0xEC;
}  // namespace hnhdr
namespace hnpagemap {  // 2.3.1.5 HNPAGEMAP
constexpr std::size_t cAlloc = 0, rgibAlloc = 4;
}  // namespace hnpagemap
namespace bthheader {  // 2.3.2.1 BTHHEADER
constexpr std::size_t bType = 0, cbKey = 1, cbEnt = 2, bIdxLevels = 3, hidRoot = 4, cbSize = 8;
}  // namespace bthheader
namespace pcbth {  // 2.3.3.3 PC BTH record: wPropId is the key; wPropType, dwValueHnid
constexpr std::size_t wPropId = 0, wPropType = 0, dwValueHnid = 2;
}  // namespace pcbth
namespace tcinfo {  // 2.3.4.1 TCINFO
constexpr std::size_t bType = 0, cCols = 1, rgib = 2, hidRowIndex = 10, hnidRows = 14,
                      rgTCOLDESC = 22;
}  // namespace tcinfo
namespace tcoldesc {  // 2.3.4.2 TCOLDESC
constexpr std::size_t tag = 0, ibData = 4, cbData = 6, iBit = 7, cbSize = 8;
}  // namespace tcoldesc
constexpr std::size_t ibRowId = 0;  // 2.3.4.4.1 a row begins with dwRowID
namespace mv {                      // 2.3.3.4.2 variable-size multi-valued property
constexpr std::size_t ulCount = 0, rgulDataOffsets = 4;
}  // namespace mv

}  // namespace

// ---------------------------------------------------------------- heap

Heap::Heap(const Ndb& ndb, std::vector<Bytes> blocks, std::string what)
    : ndb_(&ndb), blocks_(std::move(blocks)), what_(std::move(what)) {
    if (blocks_.empty()) fail({LtpFault::HeapHeader}, "has no data (empty heap)");
    // [MS-PST] 2.3.1.2 HNHDR.
    ByteReader r(blocks_[0]);
    if (r.size() < hnhdr::cbSize)
        fail({LtpFault::HeapHeader},
             "heap header truncated (" + std::to_string(r.size()) + " bytes)");
    if (r.u8(hnhdr::bSig) != hnhdr::kSig)
        fail({LtpFault::HeapSignature, std::nullopt, hnhdr::kSig, r.u8(hnhdr::bSig)},
             "heap signature is " + hex(r.u8(hnhdr::bSig)) + ", expected 0xEC");
    // Block 0 holds the HNHDR. readPropertyContext and Table check this client signature and start
    // from this user root.
    clientSig_ = r.u8(hnhdr::bClientSig);
    userRoot_ = r.u32(hnhdr::hidUserRoot);
}

void Heap::fail(Fault fault, const std::string& msg) const {
    ndb_->fail(std::move(fault), what_ + ": " + msg);
}

std::span<const std::uint8_t> Heap::get(std::uint32_t hid) const {
    if (hid == 0) return {};
    // [MS-PST] 2.3.1.1 HID.
    if (nidType(hid) != nidtype::HID)
        fail({LtpFault::HidType, std::nullopt, nidtype::HID, nidType(hid)},
             "HID " + hex(hid) + " has type " + hex(nidType(hid)) + ", expected 0");
    // The allocation index comes from bits 5 to 15 and the heap block from the bits above 15.
    // Example: HID 0x00010040 gives index (0x40 >> 5) & 0x7FF = 2 and block 1.
    const std::size_t index = (hid >> 5) & 0x7FF;
    const std::size_t block = hid >> 16;
    if (block >= blocks_.size())
        fail({LtpFault::HidBlock}, "HID " + hex(hid) + " names heap block " +
                                       std::to_string(block) + " of " +
                                       std::to_string(blocks_.size()));
    if (index == 0) fail({LtpFault::HidIndex}, "HID " + hex(hid) + " has index 0");
    ByteReader r(blocks_[block]);
    // Every heap block begins with the 2-byte offset of its page map, which lies after the block's
    // allocations.
    if (r.size() < 2)
        fail({LtpFault::PageMap}, "heap block " + std::to_string(block) + " is too small");
    // [MS-PST] 2.3.1.5 HNPAGEMAP at ibHnpm.
    const std::size_t ibHnpm = r.u16(hnhdr::ibHnpm);
    if (!r.has(ibHnpm, 4))
        fail({LtpFault::PageMap}, "heap block " + std::to_string(block) + ": page map offset " +
                                      hex(ibHnpm) + " out of range");
    const std::size_t cAlloc = r.u16(ibHnpm + hnpagemap::cAlloc);
    if (index > cAlloc)
        fail({LtpFault::HidIndex}, "HID " + hex(hid) + ": index " + std::to_string(index) +
                                       " beyond " + std::to_string(cAlloc) + " allocations");
    // rgibAlloc holds cAlloc + 1 offsets. Allocation i runs from entry i - 1 to entry i, which is
    // why indexes start at 1. Example: offsets 12, 20, 36 give allocation 2 the bytes [20, 36).
    if (!r.has(ibHnpm + hnpagemap::rgibAlloc, (cAlloc + 1) * 2))
        fail({LtpFault::PageMap}, "heap block " + std::to_string(block) + ": page map truncated");
    const std::size_t start = r.u16(ibHnpm + hnpagemap::rgibAlloc + (index - 1) * 2);
    const std::size_t end = r.u16(ibHnpm + hnpagemap::rgibAlloc + index * 2);
    // An allocation may not run into the page map. An empty one (start == end) passes and yields
    // an empty span that points into blocks_.
    if (start > end || end > ibHnpm)
        fail({LtpFault::Allocation}, "HID " + hex(hid) + ": allocation [" + hex(start) + ", " +
                                         hex(end) + ") is not within the block");
    return r.bytes(start, end - start);
}

// ---------------------------------------------------------------- BTH

namespace {

void bthCollect(const Heap& heap, std::uint32_t hid, int level, std::size_t cbKey,
                std::size_t cbEnt, std::vector<BthRecord>& out,
                std::unordered_set<std::uint32_t>& seen) {
    if (hid == 0) return;
    // The nodes met so far; a root that is a leaf (most BTHs) needs no set.
    if ((level > 0 || !seen.empty()) && !seen.insert(hid).second)
        heap.fail({LtpFault::BthCycle}, "BTH visits HID " + hex(hid) + " twice (cycle)");
    auto node = heap.get(hid);
    // Index records hold a key and a 4-byte child HID; leaf records hold a key and cbEnt data
    // bytes. Example: a PC BTH (cbKey 2, cbEnt 6) has 6-byte index records and 8-byte leaf
    // records.
    const std::size_t es = level > 0 ? cbKey + 4 : cbKey + cbEnt;
    // A node that is not a whole number of records is rejected, rather than reading a partial
    // record at its end.
    if (node.size() % es != 0)
        heap.fail({LtpFault::BthNode}, "BTH node " + hex(hid) + " size " +
                                           std::to_string(node.size()) + " is not a multiple of " +
                                           std::to_string(es));
    ByteReader r(node);
    if (level == 0) out.reserve(out.size() + node.size() / es);
    for (std::size_t off = 0; off < node.size(); off += es) {
        if (level > 0) {
            // Children are visited in record order, so leaves come out in index order. Each
            // descent lowers level until 0 marks a leaf.
            bthCollect(heap, r.u32(off + cbKey), level - 1, cbKey, cbEnt, out, seen);
        } else {
            // Key and data are spans into the heap's block and stay valid only while the Heap
            // lives.
            out.push_back({node.subspan(off, cbKey), node.subspan(off + cbKey, cbEnt)});
        }
    }
}

}  // namespace

std::vector<BthRecord> readBth(const Heap& heap, std::uint32_t hidHeader, std::size_t keySize,
                               std::size_t dataSize) {
    // [MS-PST] 2.3.2.1 BTHHEADER.
    auto h = heap.get(hidHeader);
    ByteReader r(h);
    if (r.size() < bthheader::cbSize)
        heap.fail({LtpFault::BthHeader}, "BTH header " + hex(hidHeader) + " truncated");
    const std::uint8_t bType = r.u8(bthheader::bType);
    if (bType != bTypeBTH)
        heap.fail({LtpFault::BthHeader, std::nullopt, bTypeBTH, bType},
                  "BTH header " + hex(hidHeader) + " has type " + hex(bType) + ", expected 0xB5");
    const std::size_t cbKey = r.u8(bthheader::cbKey), cbEnt = r.u8(bthheader::cbEnt);
    const int levels = r.u8(bthheader::bIdxLevels);
    const std::uint32_t root = r.u32(bthheader::hidRoot);
    // A keySize or dataSize of 0 accepts whatever the header says. A zero cbKey is refused, so
    // every record size es in bthCollect is at least 1.
    if (cbKey == 0 || (keySize && cbKey != keySize) || (dataSize && cbEnt != dataSize))
        heap.fail({LtpFault::BthHeader}, "BTH " + hex(hidHeader) + " has key/data sizes " +
                                             std::to_string(cbKey) + "/" + std::to_string(cbEnt) +
                                             ", expected " + std::to_string(keySize) + "/" +
                                             std::to_string(dataSize));
    // Capping the levels bounds the recursion depth of bthCollect.
    if (levels > 8)
        heap.fail({LtpFault::BthHeader},
                  "BTH " + hex(hidHeader) + " claims " + std::to_string(levels) + " index levels");
    std::vector<BthRecord> out;
    std::unordered_set<std::uint32_t> seen;
    // seen starts empty. bthCollect only fills it once an index level is involved, so a root that
    // is a leaf costs no set insertions.
    bthCollect(heap, root, levels, cbKey, cbEnt, out, seen);
    return out;
}

// ---------------------------------------------------------------- node context

NodeContext::NodeContext(const Ndb& n, std::uint32_t id, std::uint64_t bidData,
                         std::uint64_t bidSub, std::string w)
    : ndb(&n),
      nid(id),
      heap(n, n.readDataBlocks(bidData), w),
      subnodes(n.readSubnodes(bidSub)),
      what(std::move(w)) {}

// This binary search relies on subnodes being sorted by ascending nid. It returns null when id is
// absent.
const SubnodeEntry* NodeContext::findSubnode(std::uint32_t id) const {
    auto it = std::lower_bound(subnodes.begin(), subnodes.end(), id,
                               [](const SubnodeEntry& e, std::uint32_t v) { return e.nid < v; });
    if (it == subnodes.end() || it->nid != id) return nullptr;
    return &*it;
}

void NodeContext::fail(Fault fault, const std::string& msg) const {
    ndb->fail(std::move(fault), what + ": " + msg);
}

// HNID 0 means no value. An HNID of HID type is copied out of this node's heap; any other is a
// subnode NID whose whole data tree is read.
Bytes NodeContext::hnidValue(std::uint32_t hnid) const {
    if (hnid == 0) return {};
    if (nidType(hnid) == nidtype::HID) {
        auto s = heap.get(hnid);
        return Bytes(s.begin(), s.end());
    }
    const SubnodeEntry* e = findSubnode(hnid);
    if (!e) fail({LtpFault::ValueSubnode}, "value subnode " + hex(hnid) + " is missing");
    return ndb->readData(e->bidData);
}

// ---------------------------------------------------------------- values

std::vector<Bytes> splitMultiValue(std::uint16_t type, std::span<const std::uint8_t> blob,
                                   const std::string& what) {
    std::vector<Bytes> out;
    const std::uint16_t base = baseType(type);
    // Elements of a fixed-size type are packed end to end with no count. Example: 12 bytes of a
    // 4-byte type give three values, while 10 bytes fail.
    if (std::size_t fs = fixedSize(base)) {
        if (blob.size() % fs != 0)
            throw Error(what + ": multi-valued property of type " + hex(type) + " has " +
                            std::to_string(blob.size()) + " bytes, not a multiple of " +
                            std::to_string(fs),
                        {LtpFault::MultiValue, std::nullopt, std::nullopt, blob.size()});
        for (std::size_t off = 0; off < blob.size(); off += fs)
            out.emplace_back(blob.begin() + off, blob.begin() + off + fs);
        return out;
    }
    // [MS-PST] 2.3.3.4.2 variable size: ulCount, rgulDataOffsets[ulCount], data.
    if (blob.empty()) return out;
    ByteReader r(blob);
    const std::size_t count = r.u32(mv::ulCount);
    // Each offset takes 4 bytes after ulCount, so the count may not claim more offsets than fit in
    // the blob.
    if (count > (blob.size() - mv::rgulDataOffsets) / 4)
        throw Error(what + ": multi-valued property of type " + hex(type) + " claims " +
                        std::to_string(count) + " values in " + std::to_string(blob.size()) +
                        " bytes",
                    {LtpFault::MultiValue, std::nullopt, std::nullopt, count});
    const std::size_t dataStart = mv::rgulDataOffsets + 4 * count;
    // Value i runs from its offset to the next one, and the last value runs to the end of the
    // blob. Offsets may not point into the header or decrease. Example: count 2, offsets 12 and
    // 16, 20 bytes: dataStart is 12, and the values are [12, 16) and [16, 20).
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = r.u32(mv::rgulDataOffsets + 4 * i);
        const std::size_t end =
            i + 1 < count ? r.u32(mv::rgulDataOffsets + 4 * (i + 1)) : blob.size();
        if (start < dataStart || start > end || end > blob.size())
            throw Error(what + ": multi-valued property of type " + hex(type) + ": value " +
                            std::to_string(i) + " at [" + std::to_string(start) + ", " +
                            std::to_string(end) + ") is out of range",
                        {LtpFault::MultiValue});
        Bytes v(blob.begin() + start, blob.begin() + end);
        // Each string element loses a stored terminator, as single values do below.
        v.resize(mapi::lengthWithoutTerminator(base, v));
        out.push_back(std::move(v));
    }
    return out;
}

namespace {

// makeProperty into a property already in its place: the readers append to
// a list, and a whole Property returned and moved in costs more than its value.
void setProperty(mapi::Property& p, std::uint32_t tag, Bytes value, const std::string& what) {
    p.tag = tag;
    const std::uint16_t type = propType(tag);
    if (isMultiValued(type)) {
        p.values = splitMultiValue(type, value, what);
    } else if (type == PT_BOOLEAN) {
        bool v = false;
        // Any non-zero byte counts as true. The result is always 4 bytes (1 or 0, then three
        // zeros), whatever length was read; a TC cell passes its raw cbData bytes.
        for (auto b : value) v = v || b != 0;
        p.value = {std::uint8_t(v ? 1 : 0), 0, 0, 0};
    } else {
        // The model keeps strings without a terminator; some writers store one.
        value.resize(mapi::lengthWithoutTerminator(type, value));
        p.value = std::move(value);
    }
}

}  // namespace

mapi::Property makeProperty(std::uint32_t tag, Bytes value, const std::string& what) {
    mapi::Property p;
    setProperty(p, tag, std::move(value), what);
    return p;
}

// ---------------------------------------------------------------- property context

std::vector<mapi::Property> readPropertyContext(const NodeContext& ctx,
                                                bool (*only)(std::uint32_t tag)) {
    const Heap& heap = ctx.heap;
    // The heap must carry the PC client signature. Its user root is a BTH whose key is the 2-byte
    // wPropId and whose data is the 2-byte wPropType plus the 4-byte dwValueHnid.
    if (heap.clientSig() != bTypePC)
        heap.fail({LtpFault::HeapClientSig, std::nullopt, std::nullopt, heap.clientSig()},
                  "is not a property context (bClientSig " + hex(heap.clientSig()) + ")");
    auto records = readBth(heap, heap.userRoot(), 2, 6);
    std::vector<mapi::Property> props;
    props.reserve(records.size());
    for (const auto& rec : records) {
        ByteReader k(rec.key), d(rec.data);
        const std::uint16_t id = k.u16(pcbth::wPropId);
        const std::uint16_t type = d.u16(pcbth::wPropType);
        const std::uint32_t hnid = d.u32(pcbth::dwValueHnid);
        const std::uint32_t tag = mapi::tag(id, type);
        // The filter runs before any value is fetched, so skipped properties cost no heap or
        // subnode reads.
        if (only && !only(tag)) continue;
        Bytes value;
        const std::size_t fs = fixedSize(type);
        if (!isMultiValued(type) && fs > 0 && fs <= 4) {
            // [MS-PST] 2.3.3.3: values of 4 bytes or less are stored inline.
            auto raw = rec.data.subspan(pcbth::dwValueHnid, 4);
            // Only the first fs bytes of the 4-byte dwValueHnid field are the value. Example: fs 2
            // keeps the field's first two bytes.
            value.assign(raw.begin(), raw.begin() + fs);
        } else if (type == PT_NULL || type == PT_UNSPECIFIED) {
        } else {
            // PT_NULL and PT_UNSPECIFIED keep an empty value. Otherwise the field is an HNID. With
            // ctx.partial set, an unreadable value drops only this property, with a warning;
            // otherwise the Error goes to the caller.
            try {
                value = ctx.hnidValue(hnid);
            } catch (const Error& e) {
                if (!ctx.partial) throw;
                ctx.ndb->warn(ctx.what + ": property " + hex(tag) + " left out: " + e.what());
                continue;
            }
            // A fixed-size value stored out of line with the wrong length is reported, then
            // zero-padded or cut to fs, so later code can rely on its size.
            if (!isMultiValued(type) && fs > 0 && value.size() != fs) {
                ctx.ndb->warn(ctx.what + ": property " + hex(tag) + " has " +
                              std::to_string(value.size()) + " bytes, expected " +
                              std::to_string(fs));
                value.resize(fs, 0);
            }
        }
        setProperty(props.emplace_back(), tag, std::move(value), ctx.what);
    }
    return props;
}

// ---------------------------------------------------------------- table context

Table::Table(NodeContext ctx) : ctx_(std::move(ctx)) {
    const Heap& heap = ctx_.heap;
    // The heap must carry the TC client signature, and its user root is the TCINFO.
    if (heap.clientSig() != bTypeTC)
        heap.fail({LtpFault::HeapClientSig, std::nullopt, std::nullopt, heap.clientSig()},
                  "is not a table context (bClientSig " + hex(heap.clientSig()) + ")");
    // [MS-PST] 2.3.4.1 TCINFO.
    auto info = heap.get(heap.userRoot());
    ByteReader r(info);
    if (r.size() < tcinfo::rgTCOLDESC) heap.fail({LtpFault::TcInfo}, "TCINFO truncated");
    const std::uint8_t bType = r.u8(tcinfo::bType);
    if (bType != bTypeTC)
        heap.fail({LtpFault::TcInfo, std::nullopt, bTypeTC, bType},
                  "TCINFO has type " + hex(bType) + ", expected 0x7C");
    const std::size_t cCols = r.u8(tcinfo::cCols);
    // rgib: the ends of the 4-, 2- and 1-byte columns and of the existence bitmap.
    const std::size_t ib4 = r.u16(tcinfo::rgib), ib2 = r.u16(tcinfo::rgib + 2),
                      ib1 = r.u16(tcinfo::rgib + 4), ibBm = r.u16(tcinfo::rgib + 6);
    const std::uint32_t hidRowIndex = r.u32(tcinfo::hidRowIndex);
    const std::uint32_t hnidRows = r.u32(tcinfo::hnidRows);
    if (!(ib4 <= ib2 && ib2 <= ib1 && ib1 <= ibBm))
        heap.fail({LtpFault::TcInfo}, "TCINFO row layout offsets are not ascending");
    // The bitmap's end is the row size, and it starts where the 1-byte columns end. It needs one
    // bit per column, rounded up to bytes. Example: 10 columns need 2 bytes, so ib1 + 2 may not
    // pass ibBm.
    rowSize_ = ibBm;
    ceb_ = ib1;
    if (ib1 + (cCols + 7) / 8 > ibBm)
        heap.fail({LtpFault::TcInfo}, "TCINFO cell existence bitmap does not fit the row");
    r.require(tcinfo::rgTCOLDESC, cCols * tcoldesc::cbSize);
    columns_.reserve(cCols);
    for (std::size_t i = 0; i < cCols; ++i) {
        const std::size_t at = tcinfo::rgTCOLDESC + i * tcoldesc::cbSize;
        TableColumn c;
        c.tag = r.u32(at + tcoldesc::tag);
        c.ibData = r.u16(at + tcoldesc::ibData);
        c.cbData = r.u8(at + tcoldesc::cbData);
        c.iBit = r.u8(at + tcoldesc::iBit);
        // Each column's data must lie within the row and its existence bit within the bitmap, so
        // cell reads both inside the row.
        if (c.ibData + c.cbData > rowSize_ || c.iBit / 8u >= (cCols + 7) / 8)
            heap.fail({LtpFault::TcColumn},
                      "column " + hex(c.tag) + " lies outside the row (ibData " +
                          std::to_string(c.ibData) + ", cbData " + std::to_string(c.cbData) +
                          ", iBit " + std::to_string(c.iBit) + ")");
        columns_.push_back(c);
    }
    // A zero hnidRows means there is no row matrix: the table has no rows, and the row index is
    // not read.
    if (hnidRows == 0) return;
    if (rowSize_ == 0) heap.fail({LtpFault::TcInfo}, "TCINFO row size is 0");
    // Rows kept in one heap allocation are tagged with block 0xFFFFFFFF, which rowBytes takes to
    // mean heapRows_. Trailing bytes short of a full row are dropped.
    if (nidType(hnidRows) == nidtype::HID) {
        heapRows_ = heap.get(hnidRows);
        const std::size_t n = heapRows_.size() / rowSize_;
        rows_.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            rows_.push_back({0xFFFFFFFFu, std::uint32_t(i * rowSize_)});
    } else {
        const SubnodeEntry* e = ctx_.findSubnode(hnidRows);
        if (!e)
            ctx_.fail({LtpFault::RowMatrix}, "row matrix subnode " + hex(hnidRows) + " is missing");
        rowBlocks_ = ctx_.ndb->readDataBlocks(e->bidData);
        std::size_t n = 0;
        for (auto& b : rowBlocks_) n += b.size() / rowSize_;
        rows_.reserve(n);
        // Rows never straddle data blocks. Each block holds whole rows from its start, and a tail
        // shorter than rowSize_ is skipped. Example: rowSize_ 40 and a 100-byte block give rows at
        // offsets 0 and 40.
        for (std::size_t bi = 0; bi < rowBlocks_.size(); ++bi)
            for (std::size_t off = 0; off + rowSize_ <= rowBlocks_[bi].size(); off += rowSize_)
                rows_.push_back({std::uint32_t(bi), std::uint32_t(off)});
    }
    // The row index ([MS-PST] 2.3.4.3) should list every row.
    if (hidRowIndex != 0) {
        std::size_t indexed = 0;
        try {
            // Index keys are 4-byte row ids; a data size of 0 accepts any.
            indexed = readBth(heap, hidRowIndex, 4, 0).size();
        } catch (const corvalis::Error& ex) {
            // An unreadable row index only costs a warning, and every row of the matrix is kept.
            ctx_.ndb->warn(std::string(ex.what()) + " (row index ignored)");
            return;
        }
        // Matrix rows beyond the index's count are cut from the end, in matrix order. An index
        // with more entries than rows changes nothing.
        if (indexed < rows_.size()) {
            ctx_.ndb->warn(ctx_.what + ": row matrix holds " + std::to_string(rows_.size()) +
                           " rows, the row index " + std::to_string(indexed) +
                           "; reading the first " + std::to_string(indexed));
            rows_.resize(indexed);
        }
    }
}

// row is a position in rows_, not a dwRowID.
std::span<const std::uint8_t> Table::rowBytes(std::size_t row) const {
    if (row >= rows_.size())
        ctx_.fail({LtpFault::RowMatrix}, "row " + std::to_string(row) + " out of range");
    const RowRef& rr = rows_[row];
    if (rr.block == 0xFFFFFFFFu) return heapRows_.subspan(rr.offset, rowSize_);
    return std::span<const std::uint8_t>(rowBlocks_[rr.block]).subspan(rr.offset, rowSize_);
}

std::uint32_t Table::rowId(std::size_t row) const {
    ByteReader r(rowBytes(row));
    return r.u32(ibRowId);
}

std::optional<Bytes> Table::cell(std::size_t row, const TableColumn& col) const {
    auto bytes = rowBytes(row);
    ByteReader r(bytes);
    // The existence bitmap is read most significant bit first. Example: iBit 10 reads byte ceb_ +
    // 1 with mask 0x80 >> 2 = 0x20, and a clear bit means the cell has no value.
    const std::uint8_t bits = r.u8(ceb_ + col.iBit / 8);
    if (!(bits & (0x80 >> (col.iBit % 8)))) return std::nullopt;
    const std::uint16_t type = propType(col.tag);
    const std::size_t fs = fixedSize(type);
    auto raw = r.bytes(col.ibData, col.cbData);
    // Fixed-size values of up to 8 bytes lie in the row itself and are cut or zero-padded to fs.
    // Booleans are the exception: they keep cbData bytes, and setProperty normalises them later.
    if (!isMultiValued(type) && fs > 0 && fs <= 8) {
        // Inline fixed-size value ([MS-PST] 2.3.4.4.1).
        Bytes v(raw.begin(), raw.end());
        if (type != PT_BOOLEAN) v.resize(fs, 0);
        return v;
    }
    // Any other value is stored as a 4-byte HNID, resolved through the heap or the subnodes. An
    // HNID of 0 gives an empty value.
    if (col.cbData != 4)
        ctx_.fail({LtpFault::TcColumn}, "column " + hex(col.tag) + " holds an HNID of " +
                                            std::to_string(col.cbData) + " bytes");
    const std::uint32_t hnid = r.u32(col.ibData);
    return ctx_.hnidValue(hnid);
}

std::vector<mapi::Property> Table::rowProperties(std::size_t row) const {
    std::vector<mapi::Property> out;
    out.reserve(columns_.size());
    for (const auto& c : columns_) {
        const std::uint16_t id = propId(c.tag);
        // The row-id and row-version columns are skipped, as are cells whose existence bit is
        // clear.
        if (id == pid::LtpRowId || id == pid::LtpRowVer) continue;
        auto v = cell(row, c);
        if (!v) continue;
        setProperty(out.emplace_back(), c.tag, std::move(*v), ctx_.what);
    }
    return out;
}

}  // namespace corvalis::pst
