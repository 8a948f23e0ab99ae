/*
 * Assembles PST files byte by byte for the tests. Free helpers write little-endian integers into
 * growing byte vectors, HeapBuilder lays out a heap, and makePc and makeTc fill such heaps with a
 * BTH of property records or a table context. PstBuilder collects data blocks, internal blocks and
 * node entries, and build() lays them all out: blocks with trailers, page-aligned node and block
 * B-tree pages, an optional allocation map, and the header last at offset 0. Callers add blocks
 * first and pass the returned bids to addNode or addSubnodes before calling build(). The store
 * makers at the end wire folders, messages and subnodes together this way under fixed NIDs.
 */
#pragma once
// Builds small Unicode PST files in memory for the tests and the fuzz seeds:
// header, one- or two-level node and block B-trees, blocks with trailers and
// encodings, heaps, BTHs, property contexts and table contexts ([MS-PST] 2.2,
// 2.3). Only what the reader needs; with `amap`, one allocation map page
// (stores under 250 KB) and nodes deleted as the mail client deletes them.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "common/crc32.h"
#include "common/mapi.h"
#include "pst/crypt.h"

namespace corvalis::pst::testing {

using Bytes = std::vector<std::uint8_t>;

// Writes v little-endian at off, first growing b with zeros when it is too short, so a write past
// the end extends the buffer instead of failing.
inline void put16(Bytes& b, std::size_t off, std::uint16_t v) {
    if (b.size() < off + 2) b.resize(off + 2);
    b[off] = std::uint8_t(v);
    b[off + 1] = std::uint8_t(v >> 8);
}
inline void put32(Bytes& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i) b[off + i] = std::uint8_t(v >> (8 * i));
}
inline void put64(Bytes& b, std::size_t off, std::uint64_t v) {
    if (b.size() < off + 8) b.resize(off + 8);
    for (int i = 0; i < 8; ++i) b[off + i] = std::uint8_t(v >> (8 * i));
}
// Appends by writing at the current size, which put16 then grows by exactly two bytes.
inline void app16(Bytes& b, std::uint16_t v) {
    put16(b, b.size(), v);
}
inline void app32(Bytes& b, std::uint32_t v) {
    put32(b, b.size(), v);
}
inline void app64(Bytes& b, std::uint64_t v) {
    put64(b, b.size(), v);
}
inline void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Each char16_t becomes two little-endian bytes with no terminator; a surrogate pair stays two
// units.
inline Bytes utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) app16(b, std::uint16_t(c));
    return b;
}
inline Bytes u32le(std::uint32_t v) {
    Bytes b;
    app32(b, v);
    return b;
}
inline Bytes u64le(std::uint64_t v) {
    Bytes b;
    app64(b, v);
    return b;
}

// ------------------------------------------------------------------ heap

class HeapBuilder {
  public:
    // clientSig goes into the header's fourth byte: makePc passes 0xBC and makeTc passes 0x7C.
    explicit HeapBuilder(std::uint8_t clientSig) : sig_(clientSig) {}
    // HIDs count from 1 in steps of 0x20, so the first allocation gets 0x20 and the second 0x40,
    // and the low five bits stay zero.
    std::uint32_t add(Bytes b) {
        allocs_.push_back(std::move(b));
        return std::uint32_t(allocs_.size()) << 5;
    }
    void setRoot(std::uint32_t hid) { root_ = hid; }
    // Layout: a 12-byte header, the allocations back to back from offset 12, an even-length pad,
    // then the page map. The page map holds the allocation count, a zero free count and count+1
    // start offsets. With one 6-byte allocation, the allocations end at 18 and the map holds 1, 0,
    // 12, 18, giving 26 bytes in all.
    Bytes finish() const {
        Bytes out(12, 0);
        // 0xEC is the heap signature byte; the fill-level bytes 8 to 11 stay zero.
        out[2] = 0xEC;
        out[3] = sig_;
        put32(out, 4, root_);
        // offs starts at 12 and gains each allocation's end, so entry k is where allocation k
        // starts and the extra final entry closes the last one.
        std::vector<std::uint16_t> offs{std::uint16_t(out.size())};
        for (const auto& a : allocs_) {
            append(out, a);
            offs.push_back(std::uint16_t(out.size()));
        }
        // The page map must start on an even offset. The pad byte sits after the last allocation
        // and is covered by no offset.
        if (out.size() % 2) out.push_back(0);
        // Offset 0 holds where the page map begins, which is known only now.
        put16(out, 0, std::uint16_t(out.size()));
        app16(out, std::uint16_t(allocs_.size()));
        app16(out, 0);
        for (auto o : offs) app16(out, o);
        return out;
    }

  private:
    std::uint8_t sig_;
    // Allocation k is addressed by HID (k+1)<<5.
    std::vector<Bytes> allocs_;
    // The root HID is written at offset 4; it stays 0 until setRoot is called.
    std::uint32_t root_ = 0;
};

// A one-level BTH; records must be sorted by key. Returns the header's HID.
inline std::uint32_t addBth(HeapBuilder& h, std::uint8_t cbKey, std::uint8_t cbEnt,
                            const Bytes& records) {
    // An empty record set gets no allocation and a root HID of 0, rather than a zero-length
    // allocation.
    std::uint32_t rootHid = records.empty() ? 0 : h.add(records);
    // 0xB5 marks a BTH header. The level byte 0 makes the root a leaf, so every record must fit in
    // that one allocation.
    Bytes hdr{0xB5, cbKey, cbEnt, 0};
    app32(hdr, rootHid);
    return h.add(hdr);
}

struct PcProp {
    PcProp(std::uint16_t i, std::uint16_t t, Bytes v, std::optional<std::uint32_t> h = std::nullopt)
        : id(i), type(t), value(std::move(v)), hnid(h) {}
    std::uint16_t id;
    std::uint16_t type;
    Bytes value;
    std::optional<std::uint32_t> hnid;  // set: store this HNID (a subnode) instead of the value
};

// [MS-PST] 2.3.3 property context heap.
inline Bytes makePc(std::vector<PcProp> props) {
    // Records go in ascending property id, as addBth needs sorted keys. Two props with the same id
    // both stay, in unspecified order.
    std::sort(props.begin(), props.end(),
              [](const PcProp& a, const PcProp& b) { return a.id < b.id; });
    HeapBuilder h(0xBC);
    Bytes recs;
    for (const auto& p : props) {
        app16(recs, p.id);
        app16(recs, p.type);
        // Each record is 8 bytes: id, type, then four bytes that hold either the value itself or a
        // reference to it.
        const std::size_t fs = mapi::fixedSize(p.type);
        // An explicit HNID wins over the value, so a large value can live in a subnode while value
        // stays empty.
        if (p.hnid) {
            app32(recs, *p.hnid);
        } else if (!mapi::isMultiValued(p.type) && fs > 0 && fs <= 4) {
            Bytes v = p.value;
            v.resize(4, 0);
            append(recs, v);
        } else {
            // Everything else, including 8-byte times and multi-valued data, gets its own heap
            // allocation. An empty value stores HID 0 instead of an empty allocation.
            app32(recs, p.value.empty() ? 0 : h.add(p.value));
        }
    }
    // The PC BTH has 2-byte keys (the id) and 6-byte data (the type plus the value or HID).
    h.setRoot(addBth(h, 2, 6, recs));
    return h.finish();
}

struct TcCol {
    std::uint32_t tag;
};
using TcRow = std::vector<std::optional<Bytes>>;  // one entry per column

// Bytes a column takes in a row: variable-size, multi-valued and over-8-byte types store a 4-byte
// HNID, booleans one byte, and other fixed types their own size.
inline std::size_t tcCellSize(std::uint16_t type) {
    const std::size_t fs = mapi::fixedSize(type);
    if (mapi::isMultiValued(type) || fs == 0 || fs > 8) return 4;
    if (type == mapi::PT_BOOLEAN) return 1;
    return fs;
}

// [MS-PST] 2.3.4 table context heap. The first column should be PidTagLtpRowId.
// rowsSubnode: keep the row matrix out of the heap, in that subnode (returned in rowMatrix).
// withRowIndex false: no row index (hidRowIndex 0), for tables too large for a one-block heap.
inline Bytes makeTc(const std::vector<TcCol>& cols, const std::vector<TcRow>& rows,
                    std::optional<std::uint32_t> rowsSubnode = std::nullopt,
                    Bytes* rowMatrix = nullptr, bool withRowIndex = true) {
    HeapBuilder h(0x7C);
    // ib is the cell's offset in the row and cb its width. bit is the column's bit in the
    // existence bitmap, which is simply its column index.
    struct Layout {
        std::uint16_t ib;
        std::uint8_t cb;
        std::uint8_t bit;
    };
    std::vector<Layout> lay(cols.size());
    std::size_t off = 0;
    std::uint16_t rg[4];
    // Cells are placed largest first: all 8-byte columns, then the 4-, 2- and 1-byte ones, each
    // group in column order. rg records where each group ends: rg[0] after the 4-byte group, rg[1]
    // after the 2-byte group, rg[2] after the 1-byte group, which is where the existence bitmap
    // starts.
    for (std::size_t group : {8u, 4u, 2u, 1u}) {
        for (std::size_t i = 0; i < cols.size(); ++i) {
            const std::size_t cb = tcCellSize(mapi::propType(cols[i].tag));
            if (cb != group) continue;
            lay[i] = {std::uint16_t(off), std::uint8_t(cb), std::uint8_t(i)};
            off += cb;
        }
        if (group == 4) rg[0] = std::uint16_t(off);
        if (group == 2) rg[1] = std::uint16_t(off);
        if (group == 1) rg[2] = std::uint16_t(off);
    }
    // The bitmap has one bit per column, rounded up to whole bytes. In the recipient table (row
    // id, name, a PT_LONG) all three cells are 4 bytes, at offsets 0, 4 and 8, so rg[0..2] = 12
    // and rg[3] = 13, the row size.
    rg[3] = std::uint16_t(off + (cols.size() + 7) / 8);
    const std::size_t rowSize = rg[3];
    Bytes matrix;
    Bytes index;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Bytes row(rowSize, 0);
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // An absent or short row entry leaves the cell zero and its existence bit clear.
            if (i >= rows[r].size() || !rows[r][i]) continue;
            const Bytes& v = *rows[r][i];
            const std::uint16_t type = mapi::propType(cols[i].tag);
            const std::size_t fs = mapi::fixedSize(type);
            // Fixed values of up to 8 bytes are copied into the cell, cut to its width; shorter
            // values leave the rest zero.
            if (!mapi::isMultiValued(type) && fs > 0 && fs <= 8) {
                for (std::size_t k = 0; k < lay[i].cb && k < v.size(); ++k)
                    row[lay[i].ib + k] = v[k];
            } else {
                // Other values go into the heap and the cell holds their HID. An empty value
                // stores 0 but still sets the existence bit below.
                put32(row, lay[i].ib, v.empty() ? 0 : h.add(v));
            }
            // Bits run most significant first: column 0 sets 0x80 of the first bitmap byte, and
            // column 9 sets 0x40 of the second.
            row[rg[2] + lay[i].bit / 8] |= std::uint8_t(0x80 >> (lay[i].bit % 8));
        }
        append(matrix, row);
        // The row index keys on the first four bytes of the row, which hold the first column's
        // value when no column has an 8-byte cell. Its value is the row's position.
        app32(index, ByteReader(row).u32(0));
        app32(index, std::uint32_t(r));
    }
    // Row index records sorted by row id.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> idx;
    // Entries are sorted by key, then position, as the BTH requires; duplicate row ids both stay.
    for (std::size_t r = 0; r < rows.size(); ++r)
        idx.push_back({ByteReader(index).u32(r * 8), std::uint32_t(r)});
    std::sort(idx.begin(), idx.end());
    Bytes sortedIndex;
    for (auto& [k, v] : idx) {
        app32(sortedIndex, k);
        app32(sortedIndex, v);
    }
    // The row index BTH has 4-byte row-id keys and 4-byte row positions. Without it, hidRowIndex
    // is 0.
    const std::uint32_t rowIndex = withRowIndex ? addBth(h, 4, 4, sortedIndex) : 0;
    std::uint32_t hnidRows = 0;
    // With rowsSubnode, hnidRows names that subnode and the caller must store the returned matrix
    // there itself. With no rows and no subnode, hnidRows is 0.
    if (rowsSubnode) {
        hnidRows = *rowsSubnode;
        if (rowMatrix) *rowMatrix = matrix;
    } else if (!matrix.empty()) {
        hnidRows = h.add(matrix);
    }
    // TCINFO: type byte, column count, the four group ends, the row index HID, the rows HNID and a
    // zero index HID, then one 8-byte descriptor per column (tag, offset, width, bitmap bit). The
    // column count is one byte, so at most 255 columns fit.
    Bytes info{0x7C, std::uint8_t(cols.size())};
    for (auto v : rg) app16(info, v);
    app32(info, rowIndex);
    app32(info, hnidRows);
    app32(info, 0);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        app32(info, cols[i].tag);
        app16(info, lay[i].ib);
        info.push_back(lay[i].cb);
        info.push_back(lay[i].bit);
    }
    // TCINFO is added last and becomes the heap root, after all the row data allocations.
    h.setRoot(h.add(info));
    return h.finish();
}

// ------------------------------------------------------------------ NDB

struct SlEntry {
    std::uint32_t nid;
    std::uint64_t bidData;
    // A bidSub of 0 means the subnode has no subnodes of its own.
    std::uint64_t bidSub = 0;
};

// The start of a [MS-PST] 2.2.2.6 HEADER: magic, client magic, wVer, wVerClient, bPlatform*.
inline Bytes headerStart(std::uint16_t wVer) {
    // 564 bytes covers a Unicode header through its full CRC; ANSI builds copy only the first 512.
    // The code writes the magic at 0, the client magic at 8, wVer at 10, wVerClient at 12 and the
    // platform bytes at 14 and 15.
    Bytes h(564, 0);
    h[0] = '!';
    h[1] = 'B';
    h[2] = 'D';
    h[3] = 'N';
    put16(h, 8, 0x4D53);
    put16(h, 10, wVer);
    put16(h, 12, 19);
    h[14] = h[15] = 1;
    return h;
}

// A Unicode [MS-PST] 2.2.2.6 HEADER with ROOT at 180; roots are {bid, ib}.
inline Bytes unicodeHeader(std::uint16_t wVer, std::uint8_t crypt, std::uint64_t eof,
                           std::pair<std::uint64_t, std::uint64_t> nbt,
                           std::pair<std::uint64_t, std::uint64_t> bbt, std::uint64_t nextPageBid,
                           std::uint64_t nextBid) {
    Bytes h = headerStart(wVer);
    // The next page id goes at 32 and the next block id at 516, eof at 184, and each root as a bid
    // then a file offset: NBT at 216, BBT at 232.
    put64(h, 32, nextPageBid);
    put64(h, 184, eof);
    put64(h, 216, nbt.first);
    put64(h, 224, nbt.second);
    put64(h, 232, bbt.first);
    put64(h, 240, bbt.second);
    // The sentinel byte 0x80 is followed by the crypt method.
    h[512] = 0x80;
    h[513] = crypt;
    put64(h, 516, nextBid);
    // The partial CRC covers 471 bytes from offset 8 and the full CRC 516 bytes from offset 8.
    // Both must be computed after every other field is set, which is why build() recomputes them
    // once it adds the AMap fields.
    put32(h, 4, corvalis::crc32(std::span<const std::uint8_t>(h.data() + 8, 471)));
    put32(h, 524, corvalis::crc32(std::span<const std::uint8_t>(h.data() + 8, 516)));
    return h;
}

// Collects blocks and node entries in memory; nothing gets a file offset until build(), which
// recomputes all offsets and sorts nodes_ in place.
class PstBuilder {
  public:
    // Applied only to data blocks in build(); the value is also stored in the header's crypt byte.
    enum class Crypt : std::uint8_t { None = 0, Permute = 1, Cyclic = 2 };
    Crypt crypt = Crypt::None;
    // Unicode 4K layout (wVer 36): 4096-byte pages, 512-byte block alignment,
    // block B-tree entries with the inflated size; compress: zlib data blocks.
    bool fourK = false;
    bool compress = false;
    // ANSI layout (wVer 14): 32-bit ids and offsets, 12-byte trailers.
    bool ansi = false;
    // The 4K block layout is not documented; these are the reader's assumption.
    std::size_t blockAlign4K = 512;
    std::size_t blockTrailer4K = 16;

    // A data block (encoded on write) or an internal block (XBLOCK, SLBLOCK...).
    std::uint64_t addBlock(Bytes data, bool internal = false) {
        // Bids step by 4 from 0x100, so the first block added is 0x104. Internal blocks also set
        // bit 1, so an internal block added second gets 0x10A. build() uses that bit to leave
        // internal blocks unencrypted and uncompressed.
        nextBid_ += 4;
        const std::uint64_t bid = nextBid_ | (internal ? 2 : 0);
        blocks_.push_back({bid, std::move(data)});
        return bid;
    }
    // The bid the next addBlock call will return (for self-referencing blocks).
    std::uint64_t peekBid(bool internal) const { return (nextBid_ + 4) | (internal ? 2 : 0); }

    // ANSI ids and offsets are 4 bytes, cutting v to its low half; Unicode ones are 8 bytes.
    void appId(Bytes& b, std::uint64_t v) const {
        if (ansi)
            app32(b, std::uint32_t(v));
        else
            app64(b, v);
    }
    // An SLBLOCK: type 0x02, level 0 and the entry count, then a 4-byte pad in Unicode only, then
    // nid, bidData and bidSub per entry, each sized by appId. Entries are sorted by nid first, and
    // only the low 16 bits of the count are kept.
    std::uint64_t addSubnodes(std::vector<SlEntry> entries) {
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.nid < b.nid; });
        Bytes b{0x02, 0x00};
        app16(b, std::uint16_t(entries.size()));
        if (!ansi) app32(b, 0);
        for (auto& e : entries) {
            appId(b, e.nid);
            appId(b, e.bidData);
            appId(b, e.bidSub);
        }
        return addBlock(b, true);
    }
    // An XBLOCK over data blocks of at most `chunk` bytes.
    std::uint64_t addDataTree(const Bytes& data, std::size_t chunk) {
        // Data that fits one chunk is a plain data block with no XBLOCK. Otherwise 20000 bytes
        // with a chunk of 8176 become blocks of 8176, 8176 and 3648 bytes under one XBLOCK.
        if (data.size() <= chunk) return addBlock(data);
        std::vector<std::uint64_t> bids;
        for (std::size_t o = 0; o < data.size(); o += chunk)
            bids.push_back(
                addBlock(Bytes(data.begin() + o, data.begin() + std::min(data.size(), o + chunk))));
        // XBLOCK header: type 0x01, level 1, child count and total byte count, then the child
        // bids. Only one level is built.
        Bytes x{0x01, 0x01};
        app16(x, std::uint16_t(bids.size()));
        app32(x, std::uint32_t(data.size()));
        for (auto b : bids) appId(x, b);
        return addBlock(x, true);
    }
    void addNode(std::uint32_t nid, std::uint64_t bidData, std::uint64_t bidSub = 0,
                 std::uint32_t parent = 0) {
        // Duplicate nids are not merged; each call adds one more NBT entry.
        nodes_.push_back({nid, bidData, bidSub, parent});
    }
    // Takes a node out of the node B-tree (its blocks stay).
    void dropNode(std::uint32_t nid) {
        // Removes every entry with that nid. Unlike deleteNode, its blocks stay in the block
        // B-tree and count as allocated.
        std::erase_if(nodes_, [&](const Node& n) { return n.nid == nid; });
    }
    // Deletes a node the way the mail client does: its entry leaves the node
    // B-tree (with `slot`, its bytes stay in an unused slot of a leaf page),
    // its blocks and those of its subnodes leave the block B-tree and the
    // allocation map marks them free; their bytes stay in the file.
    void deleteNode(std::uint32_t nid, bool slot) {
        auto it =
            std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.nid == nid; });
        // An unknown nid changes nothing.
        if (it == nodes_.end()) return;
        // The ghost keeps the old entry so that writeTree can leave its bytes past cEnt in the
        // last NBT leaf.
        if (slot) ghosts_.push_back(*it);
        // The data tree and the subnode tree are both freed recursively. Their bids go to freed_,
        // so build() still writes their bytes but lists them in neither the block B-tree nor the
        // allocation map.
        freeTree(it->bidData);
        freeTree(it->bidSub);
        nodes_.erase(it);
    }
    // A block written to free space: in no B-tree, unallocated.
    std::uint64_t addFreedBlock(Bytes data) {
        const std::uint64_t bid = addBlock(std::move(data));
        // Written like any other block, but build() skips it when it fills the block B-tree and
        // the allocation map.
        freed_.push_back(bid);
        return bid;
    }
    // When set, blocks start after an AMap page at 0x4400 and the header marks the map valid; only
    // the first 253,952 bytes after 0x4400 get bits.
    bool amap = false;

    // Where things landed in the last build().
    std::map<std::uint64_t, std::size_t> blockOffset;
    std::size_t nbtRoot = 0, bbtRoot = 0;
    // File offsets of the leaf pages, in key order.
    std::vector<std::size_t> nbtLeaves, bbtLeaves;

    Bytes build() {
        // [MS-PST] 2.2.2.7.2: the first AMap page at 0x4400 maps what follows.
        constexpr std::size_t amapAt = 0x4400;
        // Without amap, the first 1024 bytes hold the header (written last) and zeros. With amap,
        // everything up to the end of the AMap page is reserved, so the first block lands at
        // 0x4600.
        Bytes f(amap ? amapAt + 512 : 1024, 0);
        std::vector<std::pair<std::size_t, std::size_t>> allocated;  // {ib, bytes}
        blockOffset.clear();
        struct BbtEnt {
            std::uint64_t bid, ib;
            std::uint16_t cb;
            std::uint16_t cbInflated;
        };
        std::vector<BbtEnt> bbt;
        // Blocks are written in the order they were added, not in bid order; the block B-tree is
        // sorted separately below.
        for (auto& [bid, data] : blocks_) {
            Bytes stored = data;
            // Compression applies only in the 4K layout and only to non-empty data blocks. The
            // B-tree then records both the stored size and the inflated size.
            if (fourK && compress && !(bid & 2) && !data.empty()) {
                uLongf n = compressBound(data.size());
                Bytes z(n);
                compress2(z.data(), &n, data.data(), data.size(), 6);
                z.resize(n);
                stored = z;
            }
            // Encoding runs after compression and only on data blocks; the cyclic key is the low
            // 32 bits of the bid.
            if (!(bid & 2)) {
                if (crypt == Crypt::Permute)
                    encodePermute(stored);
                else if (crypt == Crypt::Cyclic)
                    cryptCyclic(stored, std::uint32_t(bid));
            }
            const std::size_t ib = f.size();
            const std::size_t align = fourK ? blockAlign4K : 64;
            const std::size_t trailer = fourK ? blockTrailer4K : ansi ? 12 : 16;
            // The stored bytes plus the trailer, rounded up to the alignment. A 100-byte Unicode
            // block needs 116 bytes and takes 128, with its trailer at 112; an ANSI one needs 112
            // and also takes 128, with its trailer at 116.
            const std::size_t total = (stored.size() + trailer + align - 1) / align * align;
            Bytes blk = stored;
            blk.resize(total, 0);
            const std::size_t t = total - trailer;
            // Trailer: stored size, then a signature made from offset and bid, then the bid before
            // the CRC in ANSI, or the CRC before the 8-byte bid in Unicode. The CRC covers only
            // the stored (encoded) bytes, not the padding.
            put16(blk, t, std::uint16_t(stored.size()));
            put16(blk, t + 2, computeSig(ib, bid));
            if (ansi) {
                put32(blk, t + 4, std::uint32_t(bid));
                put32(blk, t + 8, corvalis::crc32(stored));
            } else {
                put32(blk, t + 4, corvalis::crc32(stored));
                put64(blk, t + 8, bid);
            }
            append(f, blk);
            blockOffset[bid] = ib;
            // Freed blocks keep their recorded offset but enter neither the allocated list nor the
            // block B-tree.
            if (std::find(freed_.begin(), freed_.end(), bid) != freed_.end()) continue;
            allocated.push_back({ib, total});
            bbt.push_back({bid, ib, std::uint16_t(stored.size()), std::uint16_t(data.size())});
        }
        std::sort(bbt.begin(), bbt.end(), [](auto& a, auto& b) { return a.bid < b.bid; });
        // B-tree leaves need ascending keys, so node and block entries are sorted before the trees
        // are written; this reorders nodes_ itself.
        std::sort(nodes_.begin(), nodes_.end(), [](auto& a, auto& b) { return a.nid < b.nid; });
        // Page geometry: entries fill the first `area` bytes, followed by count, max count, entry
        // size and level, and the trailer starts at trailerAt. btEntry is the size of an
        // index-page entry: key, bid and offset.
        const std::size_t pageSize = fourK ? 4096 : 512;
        const std::size_t area = fourK ? 4056 : ansi ? 496 : 488;
        const std::size_t trailerAt = fourK ? 4072 : ansi ? 500 : 496;
        const std::size_t btEntry = ansi ? 12 : 24;
        // Pages must start on a page boundary, so the file is padded after the last block.
        f.resize((f.size() + pageSize - 1) / pageSize * pageSize, 0);

        // Page bids step by 4 from 0x100000, so the first page written is 0x100004.
        std::uint64_t pageBid = 0x100000;
        auto writePage = [&](std::uint8_t ptype, int level, std::size_t cbEnt,
                             const std::vector<Bytes>& ents, std::uint64_t& bidOut) {
            Bytes p(pageSize, 0);
            std::size_t o = 0;
            // Entries go back to back from offset 0; cEnt is set to their count here, and
            // writeTree may overwrite it afterwards.
            for (auto& e : ents) {
                std::copy(e.begin(), e.end(), p.begin() + o);
                o += cbEnt;
            }
            if (fourK) {
                put16(p, area, std::uint16_t(ents.size()));
                // cEntMax is how many entries of this size fit: 4056/32 = 126 for 4K NBT leaves.
                put16(p, area + 2, std::uint16_t(area / cbEnt));
                p[area + 4] = std::uint8_t(cbEnt);
                p[area + 5] = std::uint8_t(level);
            } else {
                p[area] = std::uint8_t(ents.size());
                // 488/32 = 15 for Unicode NBT leaves, and 496/12 = 41 for ANSI BBT leaves.
                p[area + 1] = std::uint8_t(area / cbEnt);
                p[area + 2] = std::uint8_t(cbEnt);
                p[area + 3] = std::uint8_t(level);
            }
            // The page type is written twice. Callers pass 0x81 for node B-tree pages and 0x80 for
            // block B-tree pages.
            p[trailerAt] = p[trailerAt + 1] = ptype;
            // The page bid is taken only now, so pages are numbered in the order they are written.
            bidOut = (pageBid += 4);
            const std::size_t ib = f.size();
            // The signature depends on where the page lands, which is the current end of the file.
            put16(p, trailerAt + 2, computeSig(ib, bidOut));
            if (ansi) {
                put32(p, trailerAt + 4, std::uint32_t(bidOut));
                // The CRC covers every byte before the trailer, count fields included, so any
                // later change to them needs fixPage.
                put32(p, trailerAt + 8,
                      corvalis::crc32(std::span<const std::uint8_t>(p.data(), trailerAt)));
            } else {
                put32(p, trailerAt + 4,
                      corvalis::crc32(std::span<const std::uint8_t>(p.data(), trailerAt)));
                put64(p, trailerAt + 8, bidOut);
            }
            append(f, p);
            allocated.push_back({ib, pageSize});
            return ib;
        };
        // Builds leaves (and one index level when needed); returns root {bid, ib}.
        auto writeTree =
            [&](std::uint8_t ptype, std::size_t cbEnt,
                const std::vector<std::pair<std::uint64_t, Bytes>>& ents,
                std::vector<std::size_t>& leaves) -> std::pair<std::uint64_t, std::size_t> {
            // per is the number of entries per leaf: for example 15 Unicode NBT entries or 41 ANSI
            // BBT entries.
            const std::size_t per = area / cbEnt;
            std::vector<std::pair<std::uint64_t, std::pair<std::uint64_t, std::size_t>>>
                pages;  // key, {bid, ib}
            leaves.clear();
            // The loop runs once even with no entries and writes one empty leaf keyed 0, so both
            // trees always have a root page.
            for (std::size_t i = 0; i < ents.size() || (i == 0 && ents.empty()); i += per) {
                std::vector<Bytes> chunk;
                for (std::size_t k = i; k < std::min(ents.size(), i + per); ++k)
                    chunk.push_back(ents[k].second);
                std::uint64_t bid;
                const std::size_t used = chunk.size();
                // Deleted entries left past cEnt, as many as the page has room for.
                if (ptype == 0x81 && i + per >= ents.size())
                    for (auto& g : ghosts_)
                        if (chunk.size() < per) chunk.push_back(nbtEntry(g));
                std::size_t ib = writePage(ptype, 0, cbEnt, chunk, bid);
                // cEnt is reset to the live count, which hides the ghost entries from readers that
                // honour it.
                if (fourK)
                    put16(f, ib + area, std::uint16_t(used));
                else
                    f[ib + area] = std::uint8_t(used);
                // Only a changed count makes the CRC written by writePage stale. fixPage uses
                // 512-byte page offsets, so it is called only outside the 4K layout.
                if (used != chunk.size() && !fourK) fixPage(f, ib);
                leaves.push_back(ib);
                // Each leaf is keyed by its first entry's key for the index level above.
                pages.push_back({ents.empty() ? 0 : ents[i].first, {bid, ib}});
                if (ents.empty()) break;
            }
            // Index levels until one page is left.
            for (int level = 1; pages.size() > 1; ++level) {
                decltype(pages) up;
                const std::size_t fan = area / btEntry;
                for (std::size_t i = 0; i < pages.size(); i += fan) {
                    std::vector<Bytes> idx;
                    for (std::size_t k = i; k < std::min(pages.size(), i + fan); ++k) {
                        Bytes e;
                        appId(e, pages[k].first);
                        appId(e, pages[k].second.first);
                        appId(e, pages[k].second.second);
                        idx.push_back(e);
                    }
                    std::uint64_t bid;
                    const std::size_t ib = writePage(ptype, level, btEntry, idx, bid);
                    up.push_back({pages[i].first, {bid, ib}});
                }
                pages.swap(up);
            }
            return pages[0].second;
        };
        std::vector<std::pair<std::uint64_t, Bytes>> nbtEnts, bbtEnts;
        for (auto& n : nodes_) nbtEnts.push_back({n.nid, nbtEntry(n)});
        for (auto& b : bbt) {
            Bytes e;
            appId(e, b.bid);
            appId(e, b.ib);
            app16(e, b.cb);
            // Block entries: bid, offset and stored size, then a reference count of 2. Unicode
            // pads with four zero bytes; 4K puts the inflated size before a 4-byte count.
            if (ansi) {
                app16(e, 2);
            } else if (fourK) {
                app16(e, b.cbInflated);
                app32(e, 2);
            } else {
                app16(e, 2);
                app32(e, 0);
            }
            bbtEnts.push_back({b.bid, e});
        }
        // Entry sizes: node entries are 16 (ANSI) or 32 bytes, block entries 12 or 24 bytes.
        auto nbt = writeTree(0x81, ansi ? 16 : 32, nbtEnts, nbtLeaves);
        auto bbtRootRef = writeTree(0x80, ansi ? 12 : 24, bbtEnts, bbtLeaves);
        nbtRoot = nbt.second;
        bbtRoot = bbtRootRef.second;

        if (ansi) {
            // [MS-PST] 2.2.2.6 ANSI HEADER: ROOT at 164.
            Bytes h = headerStart(14);
            // The next block and page ids are one step past the last ones handed out. The file
            // size includes the AMap area.
            put32(h, 24, std::uint32_t(nextBid_ + 4));
            put32(h, 28, std::uint32_t(pageBid + 4));
            put32(h, 168, std::uint32_t(f.size()));
            put32(h, 184, std::uint32_t(nbt.first));
            put32(h, 188, std::uint32_t(nbt.second));
            put32(h, 192, std::uint32_t(bbtRootRef.first));
            put32(h, 196, std::uint32_t(bbtRootRef.second));
            // In the ANSI header, the sentinel and crypt bytes sit at 460 and 461.
            h[460] = 0x80;
            h[461] = std::uint8_t(crypt);
            if (amap) {
                writeAmap(f, amapAt, allocated);
                // The AMap is written into the bytes already reserved at 0x4400, so the file size
                // recorded above stays correct.
                put32(h, 172, amapAt);
                h[200] = 1;  // fAMapValid
            }
            // ANSI has only the partial CRC, computed after every field is set. Only the first 512
            // bytes overwrite the start of the file.
            put32(h, 4, corvalis::crc32(std::span<const std::uint8_t>(h.data() + 8, 471)));
            std::copy(h.begin(), h.begin() + 512, f.begin());
            return f;
        }
        // wVer is 36 for 4K and 23 for plain Unicode. unicodeHeader computes both CRCs, so they
        // are computed again below after the AMap fields are added.
        Bytes h = unicodeHeader(fourK ? 36 : 23, std::uint8_t(crypt), f.size(), nbt, bbtRootRef,
                                pageBid + 4, nextBid_ + 4);
        if (amap) {
            writeAmap(f, amapAt, allocated);
            put64(h, 192, amapAt);
            h[248] = 1;  // fAMapValid
            put32(h, 4, corvalis::crc32(std::span<const std::uint8_t>(h.data() + 8, 471)));
            put32(h, 524, corvalis::crc32(std::span<const std::uint8_t>(h.data() + 8, 516)));
        }
        // The header is copied over the zeroed start of the file last, because it needs the roots
        // and the size found above.
        std::copy(h.begin(), h.end(), f.begin());
        return f;
    }

  private:
    struct Node {
        std::uint32_t nid;
        std::uint64_t bidData, bidSub;
        // parent is written as a 32-bit field in every layout.
        std::uint32_t parent;
    };
    // NBT leaf entry: nid, data bid, subnode bid and parent nid, plus four pad bytes in Unicode,
    // where the nid is widened to 8 bytes.
    Bytes nbtEntry(const Node& n) const {
        Bytes e;
        appId(e, n.nid);
        appId(e, n.bidData);
        appId(e, n.bidSub);
        app32(e, n.parent);
        if (!ansi) app32(e, 0);
        return e;
    }
    // The page's CRC after its bytes were patched (Unicode and ANSI trailers).
    void fixPage(Bytes& f, std::size_t ib) const {
        // The trailer is at 500 in ANSI (CRC at 508) or at 496 in Unicode (CRC at 500). The CRC
        // covers the t bytes before the trailer.
        const std::size_t t = ansi ? 500 : 496;
        put32(f, ib + (ansi ? t + 8 : t + 4),
              corvalis::crc32(std::span<const std::uint8_t>(f.data() + ib, t)));
    }
    // A block, and when internal the blocks it names, marked free.
    void freeTree(std::uint64_t bid) {
        // Bid 0 (no subnode tree) is ignored.
        if (!bid) return;
        freed_.push_back(bid);
        // Data blocks have no children, while internal ones are looked up so their entries can be
        // followed. An internal bid that is not among the builder's blocks is freed alone.
        if (!(bid & 2)) return;
        auto it =
            std::find_if(blocks_.begin(), blocks_.end(), [&](auto& b) { return b.first == bid; });
        if (it == blocks_.end()) return;
        const Bytes& d = it->second;
        const std::size_t id = ansi ? 4 : 8;
        auto idAt = [&](std::size_t off) {
            return ansi ? std::uint64_t(ByteReader(d).u32(off)) : ByteReader(d).u64(off);
        };
        // XBLOCK and SLBLOCK both keep their entry count at offset 2.
        const std::size_t n = ByteReader(d).u16(2);
        const std::size_t first = ansi ? 4 : 8;
        for (std::size_t i = 0; i < n; ++i) {
            if (d[0] == 0x01) {  // XBLOCK: rgbid
                // Child bids start at 8 in both layouts, after type, level, count and total size.
                freeTree(idAt(8 + i * id));
            } else if (d[0] == 0x02 && d[1] == 0) {  // SLBLOCK: nid, bidData, bidSub
                // Entries start at 4 (ANSI) or 8 (Unicode, after the pad) and are three ids long;
                // the nid is skipped.
                freeTree(idAt(first + i * 3 * id + id));
                freeTree(idAt(first + i * 3 * id + 2 * id));
            }
        }
    }
    // [MS-PST] 2.2.2.7.2 AMAPPAGE at `at` for a file under 0x4400 + 253,952
    // bytes: one bit (most significant first) per 64 bytes in use.
    void writeAmap(Bytes& f, std::size_t at,
                   const std::vector<std::pair<std::size_t, std::size_t>>& allocated) const {
        // The ANSI AMap page begins with four pad bytes, so its bitmap starts at at+4; the Unicode
        // bitmap starts at at.
        const std::size_t bits = ansi ? 4 : 0;
        auto mark = [&](std::size_t ib, std::size_t n) {
            // Bit u covers the 64 bytes at at + 64u. A 128-byte block at 0x4600 spans u = 8 and 9,
            // setting 0x80 and 0x40 of bitmap byte 1. Bits from 496*8 on are never set.
            for (std::size_t u = (ib - at) / 64; u < (ib - at + n + 63) / 64 && u < 496 * 8; ++u)
                f[at + bits + u / 8] |= std::uint8_t(0x80 >> (u % 8));
        };
        // The AMap page itself is the first 512 bytes it maps, bits 0 to 7.
        mark(at, 512);
        for (auto [ib, n] : allocated) mark(ib, n);
        const std::size_t t = ansi ? 500 : 496;
        // 0x84 is written as page type and repeat, and the page's bid is its own offset.
        f[at + t] = f[at + t + 1] = 0x84;
        if (ansi)
            put32(f, at + t + 4, std::uint32_t(at));
        else
            put64(f, at + t + 8, at);
        // The CRC comes last, over the finished bitmap.
        fixPage(f, at);
    }
    // Kept in the order they were added; freeTree reads internal blocks' bytes back from here.
    std::vector<std::pair<std::uint64_t, Bytes>> blocks_;
    std::vector<Node> nodes_;
    std::vector<Node> ghosts_;          // deleted, left in unused slots
    std::vector<std::uint64_t> freed_;  // blocks in no B-tree, unallocated
    // addBlock adds 4 before each use, so the first bid is 0x104.
    std::uint64_t nextBid_ = 0x100;
};

// Recomputes the CRC of the 512-byte page at ib (after a test patched it).
inline void fixPageCrc(Bytes& f, std::size_t ib) {
    // These offsets fit only the Unicode 512-byte layout: the CRC at 500, over the 496 bytes
    // before the trailer.
    put32(f, ib + 500, corvalis::crc32(std::span<const std::uint8_t>(f.data() + ib, 496)));
}

// ------------------------------------------------------------------ a small store

constexpr std::uint32_t kIpmNid = 0x8022;
constexpr std::uint32_t kInboxNid = 0x8042;
constexpr std::uint32_t kMessageNid = 0x200004;
constexpr std::uint32_t kAttachByValueNid = 0x8025;
constexpr std::uint32_t kAttachEmbeddedNid = 0x8045;
constexpr std::uint32_t kEmbeddedMessageNid = 0x200024;
constexpr std::uint32_t kRecipientRowsNid = 0x9F;  // an internal subnode holding a row matrix

// The 16 bytes are copied, in this order, into the name-to-id map's GUID stream.
inline mapi::Guid psetidCommon() {
    return {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
}

struct StoreOptions {
    PstBuilder::Crypt crypt = PstBuilder::Crypt::None;
    bool recipientRowsInSubnode = false;
    bool hugeRowMatrix = false;        // the recipient row matrix is an XBLOCK declaring ~4 GiB
    bool ansi = false;                 // ANSI layout
    bool fourK = false;                // Unicode 4K layout
    bool compress = false;             // 4K: zlib-compressed data blocks
    std::size_t attachmentSize = 100;  // > 8176 makes an XBLOCK data tree in a subnode
    // Subnodes left out of the message's subnode list (0x692 its recipient
    // table, 0x671 its attachment table).
    std::vector<std::uint32_t> dropSubnodes;
};

// A folder node with its name (`stringType` PT_UNICODE or PT_STRING8, the
// bytes as stored), PR_SUBFOLDERS, and its hierarchy, contents and
// associated-contents tables (rows: row id, then the name or subject).
inline void addFolder(PstBuilder& b, std::uint32_t nid, std::uint16_t stringType, const Bytes& name,
                      const std::vector<TcRow>& subfolders, const std::vector<TcRow>& items,
                      std::uint32_t parent) {
    using namespace mapi;
    // Hierarchy rows carry a row id and the name column, contents rows a row id and the subject
    // column, both typed by stringType so ANSI stores keep 8-bit names.
    const std::vector<TcCol> folderCols{{0x67F20003}, {0x30010000u | stringType}};
    const std::vector<TcCol> contentCols{{0x67F20003}, {0x00370000u | stringType}};
    // The folder's PC: its name, a one-byte subfolder flag, the item count taken from items, and a
    // zero.
    b.addNode(nid,
              b.addBlock(makePc({{pid::DisplayName, stringType, name},
                                 {0x360A, PT_BOOLEAN, {std::uint8_t(subfolders.empty() ? 0 : 1)}},
                                 {0x3602, PT_LONG, u32le(std::uint32_t(items.size()))},
                                 {0x3617, PT_LONG, u32le(0)}})),
              0, parent);
    // Table nodes keep the folder's NID index with a different type: 0x8042 gives 0x804D, 0x804E
    // and 0x804F for hierarchy, contents and associated contents. The associated table never has
    // rows.
    b.addNode((nid & ~0x1Fu) | 0x0D, b.addBlock(makeTc(folderCols, subfolders)));
    b.addNode((nid & ~0x1Fu) | 0x0E, b.addBlock(makeTc(contentCols, items)));
    b.addNode((nid & ~0x1Fu) | 0x0F, b.addBlock(makeTc(contentCols, {})));
}

// A store with the IPM subtree, an "In/box %" folder holding one message that
// has two recipients, an attachment by value and an embedded message.
inline PstBuilder makeStore(const StoreOptions& o = {}) {
    using namespace mapi;
    PstBuilder b;
    b.crypt = o.crypt;
    b.fourK = o.fourK;
    b.ansi = o.ansi;
    b.compress = o.compress;
    auto uni = [](const std::u16string& s) { return utf16(s); };
    auto folder = [&](std::uint32_t nid, const std::u16string& name, std::vector<TcRow> subfolders,
                      std::vector<TcRow> items, std::uint32_t parent) {
        addFolder(b, nid, PT_UNICODE, uni(name), subfolders, items, parent);
    };
    // Message store and name-to-id map.
    Bytes entryId(20, 0);
    // The entry id is 24 bytes: 20 zero bytes, then the IPM subtree's NID.
    app32(entryId, kIpmNid);
    b.addNode(0x21, b.addBlock(makePc({{pid::DisplayName, PT_UNICODE, uni(u"Test Store")},
                                       {0x35E0, PT_BINARY, entryId}})));
    Bytes guids;
    auto g = psetidCommon();
    guids.insert(guids.end(), g.begin(), g.end());
    Bytes entries;
    app32(entries, 0x8580);                       // lid
    app16(entries, std::uint16_t(3 << 1));        // GUID stream index 0, numeric
    app16(entries, 0);                            // -> 0x8000
    app32(entries, 0);                            // string offset 0
    app16(entries, std::uint16_t((2 << 1) | 1));  // PS_PUBLIC_STRINGS, string
    app16(entries, 1);                            // -> 0x8001
    Bytes strings;
    // A string stream entry is a byte length, then the UTF-16 text: "Keywords" is 8 characters, so
    // 16 bytes.
    app32(strings, 16);
    append(strings, uni(u"Keywords"));
    b.addNode(0x61, b.addBlock(makePc({{0x0001, PT_LONG, u32le(1)},
                                       {0x0002, PT_BINARY, guids},
                                       {0x0003, PT_BINARY, entries},
                                       {0x0004, PT_BINARY, strings}})));
    // The root folder 0x122 is its own parent, with IPM below it and the inbox below IPM. The
    // inbox contents table lists the one message.
    folder(0x122, u"", {{u32le(kIpmNid), uni(u"Top of Personal Folders")}}, {}, 0x122);
    folder(kIpmNid, u"Top of Personal Folders", {{u32le(kInboxNid), uni(u"In/box %")}}, {}, 0x122);
    folder(kInboxNid, u"In/box %", {}, {{u32le(kMessageNid), uni(u"hello")}}, kIpmNid);

    // The embedded message.
    const std::uint64_t embeddedPc =
        b.addBlock(makePc({{pid::Subject, PT_UNICODE, uni(u"inner")},
                           {pid::MessageClass, PT_UNICODE, uni(u"IPM.Note")}}));
    // The embedded message exists only as a subnode of its attachment, not as a node in the NBT.
    const std::uint64_t embeddedSubs = b.addSubnodes({{kEmbeddedMessageNid, embeddedPc, 0}});
    Bytes obj;
    // The PT_OBJECT value is the embedded message's subnode NID followed by four more bytes.
    app32(obj, kEmbeddedMessageNid);
    app32(obj, 123);
    const std::uint64_t attEmbedded =
        b.addBlock(makePc({{pid::AttachMethod, PT_LONG, u32le(ATTACH_EMBEDDED_MSG)},
                           {pid::DisplayName, PT_UNICODE, uni(u"inner")},
                           {pid::AttachDataBinary, PT_OBJECT, obj}}));
    Bytes payload(o.attachmentSize);
    // A fixed pattern, byte i being i*7+1 mod 256, so any misplaced chunk shows up when compared.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i * 7 + 1);
    std::vector<SlEntry> attSubs;
    std::vector<PcProp> attProps{{pid::AttachMethod, PT_LONG, u32le(ATTACH_BY_VALUE)},
                                 {pid::AttachLongFilename, PT_UNICODE, uni(u"data.bin")}};
    std::uint64_t attSubBid = 0;
    // Above 3000 bytes the payload leaves the PC for subnode 0x7F and is referenced by HNID with
    // an empty value. addDataTree makes it an XBLOCK only above 8176 bytes.
    if (payload.size() > 3000) {
        const std::uint32_t dataNid = 0x7F;
        attSubs.push_back({dataNid, b.addDataTree(payload, 8176)});
        attProps.push_back({pid::AttachDataBinary, PT_BINARY, {}, dataNid});
        attSubBid = b.addSubnodes(attSubs);
    } else {
        attProps.push_back({pid::AttachDataBinary, PT_BINARY, payload});
    }
    const std::uint64_t attValue = b.addBlock(makePc(attProps));
    const std::uint64_t attTable = b.addBlock(makeTc({{0x67F20003}, {0x37070000 | PT_UNICODE}},
                                                     {{u32le(kAttachByValueNid), uni(u"data.bin")},
                                                      {u32le(kAttachEmbeddedNid), uni(u"inner")}}));
    Bytes rowMatrix;
    const std::vector<TcCol> rcpCols{{0x67F20003}, {0x30010000 | PT_UNICODE}, {0x0C150003}};
    const std::vector<TcRow> rcpRows{{u32le(0), uni(u"Alice"), u32le(1)},
                                     {u32le(1), uni(u"Bob"), u32le(2)}};
    // With recipientRowsInSubnode, the row matrix is kept out of the heap and stored below as its
    // own block under kRecipientRowsNid.
    const std::uint64_t rcpTable =
        o.recipientRowsInSubnode
            ? b.addBlock(makeTc(rcpCols, rcpRows, kRecipientRowsNid, &rowMatrix))
            : b.addBlock(makeTc(rcpCols, rcpRows));
    // Message: prefixed subject, named properties, multi-valued strings, a time.
    Bytes mv;
    // Multi-valued string layout: count 2, then each string's offset from the value's start (4 +
    // 2*4 = 12 for "a", 14 for "bc"), then the strings.
    app32(mv, 2);
    app32(mv, 12);
    app32(mv, 14);
    append(mv, uni(u"a"));
    append(mv, uni(u"bc"));
    const std::uint64_t msgPc = b.addBlock(makePc({
        {pid::Subject, PT_UNICODE, uni(u"\x01\x05Re: hello")},
        {pid::MessageClass, PT_UNICODE, uni(u"IPM.Note")},
        {pid::MessageDeliveryTime, PT_SYSTIME, u64le(0x01D0000000000000ull)},
        {pid::MessageFlags, PT_LONG, u32le(0x11)},
        {0x0E04, PT_UNICODE, uni(u"Alice")},  // PR_DISPLAY_TO
        {0x0E03, PT_UNICODE, uni(u"Bob")},    // PR_DISPLAY_CC
        {0x8000, PT_LONG, u32le(42)},
        {0x8001, PT_UNICODE | MV_FLAG, mv},
        {0x0E1B, PT_BOOLEAN, {1}},
    }));
    std::uint64_t rcpSubs = 0;
    if (o.recipientRowsInSubnode) {
        std::uint64_t rowsBid = b.addBlock(rowMatrix);
        if (o.hugeRowMatrix) {
            Bytes x{0x01, 0x01};
            app16(x, 1);
            // The declared total of 0xFFFFFF00 bytes is far more than the one child block holds.
            app32(x, 0xFFFFFF00u);
            app64(x, rowsBid);
            rowsBid = b.addBlock(x, true);
        }
        rcpSubs = b.addSubnodes({{kRecipientRowsNid, rowsBid}});
    }
    std::vector<SlEntry> subs{{0x671, attTable},
                              {0x692, rcpTable, rcpSubs},
                              {kAttachByValueNid, attValue, attSubBid},
                              {kAttachEmbeddedNid, attEmbedded, embeddedSubs}};
    // Dropped subnodes stay as blocks but are not listed in the message's SLBLOCK.
    std::erase_if(subs, [&](const SlEntry& e) {
        return std::find(o.dropSubnodes.begin(), o.dropSubnodes.end(), e.nid) !=
               o.dropSubnodes.end();
    });
    b.addNode(kMessageNid, msgPc, b.addSubnodes(subs), kInboxNid);
    return b;
}

// The small store, but the inbox message's subnode block also serves as the
// subnode block of its embedded message, whose attachment table lists the same
// embedding attachment twice: an embedding cycle that fans out.
inline PstBuilder makeCyclicEmbeddingStore() {
    using namespace mapi;
    PstBuilder b = makeStore();
    Bytes obj;
    app32(obj, kEmbeddedMessageNid);
    // Unlike makeStore, the second four bytes of this PT_OBJECT value are 1.
    app32(obj, 1);
    const std::uint64_t embeddedPc =
        b.addBlock(makePc({{pid::Subject, PT_UNICODE, utf16(u"loop")}}));
    const std::uint64_t att =
        b.addBlock(makePc({{pid::AttachMethod, PT_LONG, u32le(ATTACH_EMBEDDED_MSG)},
                           {pid::AttachDataBinary, PT_OBJECT, obj}}));
    // A one-column table whose two rows both carry the embedding attachment's NID.
    const std::uint64_t table = b.addBlock(
        makeTc({{0x67F20003}}, {{u32le(kAttachEmbeddedNid)}, {u32le(kAttachEmbeddedNid)}}));
    // No addBlock may come between this peekBid and addSubnodes, so that the SLBLOCK's own bid is
    // the bidSub its entries name.
    const std::uint64_t self = b.peekBid(true);
    b.addSubnodes(
        {{0x671, table}, {kAttachEmbeddedNid, att, self}, {kEmbeddedMessageNid, embeddedPc, self}});
    const std::uint64_t pc = b.addBlock(makePc({{pid::Subject, PT_UNICODE, utf16(u"outer")}}));
    // The new message at kMessageNid + 0x20 uses that self-referencing block as its subnode tree.
    b.addNode(kMessageNid + 0x20, pc, self, kInboxNid);
    return b;
}

// A store whose inbox holds `count` messages, each with a subject, a body, two
// recipients and a small attachment: for scale tests and the benchmark.
inline PstBuilder makeLargeStore(std::size_t count,
                                 PstBuilder::Crypt crypt = PstBuilder::Crypt::Permute) {
    using namespace mapi;
    PstBuilder b;
    b.crypt = crypt;
    const std::vector<TcCol> folderCols{{0x67F20003}, {0x30010000 | PT_UNICODE}};
    const std::vector<TcCol> idCols{{0x67F20003}};
    auto folder = [&](std::uint32_t nid, const std::u16string& name, std::vector<TcRow> subfolders,
                      const std::vector<std::uint32_t>& items, std::uint32_t parent) {
        b.addNode(nid, b.addBlock(makePc({{pid::DisplayName, PT_UNICODE, utf16(name)}})), 0,
                  parent);
        b.addNode((nid & ~0x1Fu) | 0x0D, b.addBlock(makeTc(folderCols, subfolders)));
        std::vector<TcRow> rows;
        for (auto id : items) rows.push_back({u32le(id)});
        Bytes matrix;
        // Whenever there are items, the row matrix goes to subnode 0x3F rather than the heap.
        const std::uint32_t rowsNid = 0x3F;
        // The row index lives in the table's one heap block: it fits up to ~1000 rows.
        Bytes tc = makeTc(idCols, rows,
                          items.empty() ? std::nullopt : std::optional<std::uint32_t>(rowsNid),
                          &matrix, items.size() <= 1000);
        std::uint64_t sub = 0;
        if (!items.empty()) {
            // A one-column PT_LONG table has a 4-byte cell plus one bitmap byte per row, so chunks
            // of 8175 bytes hold exactly 1635 rows and no row is split across blocks.
            const std::size_t rowSize = 5;
            sub = b.addSubnodes({{rowsNid, b.addDataTree(matrix, 8176 / rowSize * rowSize)}});
        }
        b.addNode((nid & ~0x1Fu) | 0x0E, b.addBlock(tc), sub);
    };
    Bytes entryId(20, 0);
    app32(entryId, kIpmNid);
    b.addNode(0x21, b.addBlock(makePc({{pid::DisplayName, PT_UNICODE, utf16(u"Large")},
                                       {0x35E0, PT_BINARY, entryId}})));
    folder(0x122, u"", {{u32le(kIpmNid), utf16(u"Top")}}, {}, 0x122);
    folder(kIpmNid, u"Top", {{u32le(kInboxNid), utf16(u"Inbox")}}, {}, 0x122);
    std::vector<std::uint32_t> ids;
    Bytes body;
    // The body is 60 copies of a 45-character sentence, 5400 bytes in UTF-16.
    for (int i = 0; i < 60; ++i)
        append(body, utf16(u"The quick brown fox jumps over the lazy dog. "));
    Bytes payload(2000);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i * 31);
    const std::vector<TcCol> rcpCols{{0x67F20003}, {0x30010000 | PT_UNICODE}, {0x0C150003}};
    for (std::size_t i = 0; i < count; ++i) {
        // Message NIDs step by 32 from 0x200004, which keeps the low five type bits; subjects
        // cycle from "message A" to "message Z".
        const std::uint32_t nid = std::uint32_t(0x200004 + i * 32);
        ids.push_back(nid);
        const std::u16string n = u"message " + std::u16string(1, char16_t(u'A' + i % 26));
        const std::uint64_t rcp = b.addBlock(makeTc(
            rcpCols, {{u32le(0), utf16(u"Alice"), u32le(1)}, {u32le(1), utf16(u"Bob"), u32le(2)}}));
        const std::uint64_t att =
            b.addBlock(makePc({{pid::AttachMethod, PT_LONG, u32le(ATTACH_BY_VALUE)},
                               {pid::AttachLongFilename, PT_UNICODE, utf16(u"a.bin")},
                               {pid::AttachDataBinary, PT_BINARY, payload}}));
        // The attachment table has only the row id, whose value 0x8025 matches the attachment
        // subnode below.
        const std::uint64_t attTable = b.addBlock(makeTc({{0x67F20003}}, {{u32le(0x8025)}}));
        const std::uint64_t pc = b.addBlock(
            makePc({{pid::Subject, PT_UNICODE, utf16(n)},
                    {pid::MessageClass, PT_UNICODE, utf16(u"IPM.Note")},
                    {0x1000, PT_UNICODE, body},
                    {pid::MessageDeliveryTime, PT_SYSTIME, u64le(0x01D0000000000000ull + i)}}));
        b.addNode(nid, pc, b.addSubnodes({{0x671, attTable}, {0x692, rcp}, {0x8025, att}}),
                  kInboxNid);
    }
    // The inbox is built after the messages so that its contents table can list every id.
    folder(kInboxNid, u"Inbox", {}, ids, kIpmNid);
    return b;
}

}  // namespace corvalis::pst::testing
