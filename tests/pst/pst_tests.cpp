// Tests of the PST reader: each structure on small fixtures built here, a
// table of malformed files, and the shared corpus against libpff's inventories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "common/text.h"
#include "pst/crypt.h"
#include "pst/inventory.h"
#include "pst/ltp.h"
#include "pst/ndb.h"
#include "pst/pst_builder.h"
#include "pst/pst_file.h"

namespace corvalis::pst {
namespace {

using namespace testing;
using namespace mapi;
namespace fs = std::filesystem;

std::unique_ptr<PstFile> openBytes(Bytes f, Options o = {}) {
    return PstFile::open(memorySource(std::move(f), "test.pst"), o);
}

std::string str(std::span<const std::uint8_t> b) {
    return toUtf8(fromUtf16le(b));
}

// ------------------------------------------------------------------ encodings and CRC

TEST(PstCrypt, PermuteRoundTripsAndIsABijection) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
    Bytes enc = all;
    encodePermute(enc);
    EXPECT_NE(enc, all);
    Bytes sorted = enc;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, all);
    decodePermute(enc);
    EXPECT_EQ(enc, all);
}

TEST(PstCrypt, PermuteOfALongBufferEqualsPermuteByteByByte) {
    // Long spans may take a vector path; single bytes take the table one.
    std::mt19937 rng(5);
    Bytes buf(1000);
    for (auto& b : buf) b = std::uint8_t(rng());
    for (std::size_t len : {63, 64, 65, 128, 200, 999}) {
        for (std::size_t off : {0, 1, 7}) {
            if (off + len > buf.size()) continue;
            Bytes whole(buf.begin() + off, buf.begin() + off + len), each = whole;
            decodePermute(whole);
            for (auto& b : each) decodePermute(std::span(&b, 1));
            ASSERT_EQ(whole, each) << "length " << len << " offset " << off;
        }
    }
}

TEST(PstCrypt, CyclicOfALongBufferEqualsCyclicInShortPieces) {
    // Long spans may take a vector path; pieces of under 64 bytes take the
    // table one. With a key below 0x10000 the cipher's counter starts at the
    // key, so a piece at offset k is the same as the key plus k. Keys near
    // 0xFFFF and near a 256 boundary make the counter wrap inside a span.
    std::mt19937 rng(7);
    Bytes buf(700);
    for (auto& b : buf) b = std::uint8_t(rng());
    for (std::uint32_t key : {0x0u, 0x12F0u, 0xFFE0u, 0xFFFFu}) {
        for (std::size_t len : {64, 65, 200, 700}) {
            Bytes whole(buf.begin(), buf.begin() + len), pieces = whole;
            cryptCyclic(whole, key);
            for (std::size_t at = 0; at < len; at += 50)
                cryptCyclic(std::span(pieces).subspan(at, std::min<std::size_t>(50, len - at)),
                            (key + at) & 0xFFFF);
            ASSERT_EQ(whole, pieces) << "key " << key << " length " << len;
        }
    }
}

TEST(PstCrypt, CyclicIsSymmetricAndKeyed) {
    Bytes text(300, 'x');
    Bytes a = text, b = text;
    cryptCyclic(a, 0x1234);
    cryptCyclic(b, 0x1238);
    EXPECT_NE(a, text);
    EXPECT_NE(a, b);
    cryptCyclic(a, 0x1234);
    EXPECT_EQ(a, text);
}

TEST(PstCrypt, CrcIsTheReflectedCrc32) {
    const std::string s = "123456789";
    std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    // With the usual pre/post inversion it is the standard check value.
    EXPECT_EQ(corvalis::crc32(d, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(corvalis::crc32({}, 0), 0u);
}

// ------------------------------------------------------------------ LTP structures

class LtpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ndb = std::make_unique<Ndb>(memorySource(makeStore().build(), "t.pst"), Options{});
    }
    std::unique_ptr<Ndb> ndb;
};

TEST_F(LtpTest, HeapResolvesHidsAndRejectsBadOnes) {
    HeapBuilder h(0xBC);
    const auto a = h.add({1, 2, 3});
    const auto b = h.add({});
    h.setRoot(a);
    Heap heap(*ndb, {h.finish()}, "heap");
    EXPECT_EQ(heap.clientSig(), 0xBC);
    EXPECT_EQ(heap.userRoot(), a);
    EXPECT_EQ(Bytes(heap.get(a).begin(), heap.get(a).end()), (Bytes{1, 2, 3}));
    EXPECT_TRUE(heap.get(b).empty());
    EXPECT_TRUE(heap.get(0).empty());
    struct Case {
        std::uint32_t hid;
        const char* error;
        LtpFault kind;
    } cases[] = {
        {0x60, "beyond 2 allocations", LtpFault::HidIndex},
        {0x21, "has type", LtpFault::HidType},
        {0x10020, "names heap block 1", LtpFault::HidBlock},
    };
    for (auto& c : cases) {
        try {
            heap.get(c.hid);
            ADD_FAILURE() << "no error for HID " << c.hid;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            EXPECT_EQ(e.kind<LtpFault>(), c.kind) << e.what();
        }
    }
}

TEST_F(LtpTest, HeapWithBadOffsetsFails) {
    HeapBuilder h(0xBC);
    const auto a = h.add({1, 2, 3, 4});
    Bytes bytes = h.finish();
    const std::size_t ibHnpm = ByteReader(bytes).u16(0);
    put16(bytes, ibHnpm + 6, 0x7FF0);  // rgibAlloc[1] far past the page map
    Heap heap(*ndb, {bytes}, "heap");
    EXPECT_THROW(heap.get(a), Error);
    Bytes noSig = h.finish();
    noSig[2] = 0;
    EXPECT_THROW(Heap(*ndb, {noSig}, "heap"), Error);
    EXPECT_THROW(Heap(*ndb, {}, "heap"), Error);
}

TEST_F(LtpTest, BthReturnsRecordsAndStopsOnCycles) {
    HeapBuilder h(0xB5);
    Bytes recs{1, 0, 0xAA, 0xBB, 2, 0, 0xCC, 0xDD};
    const auto hdr = addBth(h, 2, 2, recs);
    Heap heap(*ndb, {h.finish()}, "bth");
    auto r = readBth(heap, hdr, 2, 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].data[0], 0xCC);
    EXPECT_THROW(readBth(heap, hdr, 4, 4), Error);

    // An index node pointing at itself.
    HeapBuilder c(0xB5);
    Bytes self{0, 0};
    app32(self, 0x20);
    c.add(self);  // HID 0x20
    Bytes hh{0xB5, 2, 2, 1};
    app32(hh, 0x20);
    const auto ch = c.add(hh);
    Heap cyc(*ndb, {c.finish()}, "bth");
    try {
        readBth(cyc, ch, 2, 2);
        ADD_FAILURE() << "cycle not detected";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("cycle"), std::string::npos) << e.what();
        EXPECT_EQ(e.kind<LtpFault>(), LtpFault::BthCycle) << e.what();
    }
}

TEST_F(LtpTest, PropertyContextDecodesEveryKindOfValue) {
    Bytes mv;
    app32(mv, 2);
    app32(mv, 12);
    app32(mv, 13);
    mv.push_back('a');
    mv.push_back('b');
    Bytes pc = makePc({{0x0E07, PT_LONG, u32le(7)},
                       {0x0E1B, PT_BOOLEAN, {1}},
                       {0x0017, PT_SHORT, {2, 0}},
                       {0x0E06, PT_SYSTIME, u64le(99)},
                       {0x0037, PT_UNICODE, utf16(u"subj")},
                       {0x8003, PT_STRING8 | MV_FLAG, mv},
                       {0x8004, PT_LONG | MV_FLAG,
                        [] {
                            Bytes b;
                            app32(b, 5);
                            app32(b, 6);
                            return b;
                        }()},
                       {0x0FFF, PT_BINARY, {}}});
    const std::uint64_t bid = 0;  // the node context reads from a block; use a fresh file
    (void)bid;
    PstBuilder b;
    const auto blk = b.addBlock(pc);
    b.addNode(0x21, blk);
    Ndb n(memorySource(b.build(), "pc.pst"), {});
    NodeContext ctx(n, 0x21, blk, 0, "pc");
    auto props = readPropertyContext(ctx);
    ASSERT_EQ(props.size(), 8u);
    auto find = [&](std::uint32_t t) -> const Property& {
        for (auto& p : props)
            if (p.tag == t) return p;
        throw std::runtime_error("missing " + hex(t));
    };
    EXPECT_EQ(ByteReader(find(0x0E070003).value).u32(0), 7u);
    EXPECT_EQ(find(0x0E1B000B).value, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(find(0x00170002).value.size(), 2u);
    EXPECT_EQ(ByteReader(find(0x0E060040).value).u64(0), 99u);
    EXPECT_EQ(str(find(0x0037001F).value), "subj");
    EXPECT_EQ(find(0x8003101E).values, (std::vector<Bytes>{{'a'}, {'b'}}));
    EXPECT_EQ(find(0x80041003).values.size(), 2u);
    EXPECT_TRUE(find(0x0FFF0102).value.empty());
}

TEST(PstValues, MultiValueOffsetsAreChecked) {
    Bytes bad;
    app32(bad, 0x40000000);  // a count far beyond the blob
    EXPECT_THROW(splitMultiValue(PT_UNICODE | MV_FLAG, bad, "mv"), corvalis::Error);
    Bytes outOfRange;
    app32(outOfRange, 1);
    app32(outOfRange, 200);
    EXPECT_THROW(splitMultiValue(PT_BINARY | MV_FLAG, outOfRange, "mv"), corvalis::Error);
    EXPECT_THROW(splitMultiValue(PT_LONG | MV_FLAG, Bytes(7), "mv"), corvalis::Error);
}

// Strings keep no terminator in the model: one stored NUL character is
// dropped, on a whole code unit for Unicode; for display every trailing NUL is.
TEST(PstValues, OneTerminatorIsDroppedAndEveryTrailingNulForDisplay) {
    struct Case {
        std::uint16_t type;
        Bytes value;
        std::size_t withoutTerminator, shown;
    } cases[] = {
        {PT_STRING8, {'a', 'b'}, 2, 2},
        {PT_STRING8, {'a', 0}, 1, 1},
        {PT_STRING8, {'a', 0, 0}, 2, 1},
        {PT_STRING8, {}, 0, 0},
        {PT_UNICODE, {'a', 0}, 2, 2},
        {PT_UNICODE, {'a', 0, 0, 0}, 2, 2},
        {PT_UNICODE, {'a', 0, 0, 0, 0, 0}, 4, 2},
        {PT_UNICODE, {0, 'a', 0, 0}, 2, 2},  // U+6100 then the terminator
        {PT_UNICODE,
         {'a', 0, 0, 0, 0},
         5,
         2},  // odd: no whole terminator; shown without the odd byte
        {PT_UNICODE | MV_FLAG, {'a', 0, 0, 0}, 2, 2},
        {PT_BINARY, {'a', 0}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << ", " << c.value.size() << " bytes");
        EXPECT_EQ(mapi::lengthWithoutTerminator(c.type, c.value), c.withoutTerminator);
        if (c.type != PT_BINARY) {
            EXPECT_EQ(mapi::withoutTrailingNuls(c.type, c.value).size(), c.shown);
        }
    }
    // A multi-valued string's elements lose their terminators one by one.
    Bytes mv;
    app32(mv, 2);
    app32(mv, 12);
    app32(mv, 16);
    const Bytes values{'x', 0, 0, 0, 'y', 0};
    mv.insert(mv.end(), values.begin(), values.end());
    EXPECT_EQ(splitMultiValue(PT_UNICODE | MV_FLAG, mv, "mv"),
              (std::vector<Bytes>{{'x', 0}, {'y', 0}}));
}

TEST(PstTable, RowsInHeapAndInSubnodeWithCellExistence) {
    {
        const bool inSubnode = true;
        const std::vector<TcCol> cols{{0x67F20003}, {0x3001001F}, {0x0C150003}, {0x0E1B000B}};
        std::vector<TcRow> rows;
        for (std::uint32_t i = 0; i < 300; ++i)
            rows.push_back({u32le(i),
                            utf16(std::u16string(u"n").append(fromUtf8(std::to_string(i)))),
                            i % 2 ? std::optional<Bytes>() : u32le(i * 10), Bytes{1}});
        PstBuilder b;
        Bytes matrix;
        Bytes tc = makeTc(cols, rows, inSubnode ? std::optional<std::uint32_t>(0x3F) : std::nullopt,
                          &matrix);
        std::uint64_t sub = 0;
        if (inSubnode) sub = b.addSubnodes({{0x3F, b.addDataTree(matrix, 8176 / 24 * 24)}});
        const auto blk = b.addBlock(tc);
        Ndb n(memorySource(b.build(), "tc.pst"), {});
        Table t(NodeContext(n, 0x12E, blk, sub, "table"));
        ASSERT_EQ(t.rowCount(), 300u);
        EXPECT_EQ(t.rowId(123), 123u);
        auto p = t.rowProperties(122);
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(str(p[0].value), "n122");
        EXPECT_EQ(ByteReader(p[1].value).u32(0), 1220u);
        EXPECT_EQ(t.rowProperties(123).size(), 2u);  // the recipient type cell is absent
    }
    // A small table whose rows live in the heap.
    PstBuilder b;
    const auto blk = b.addBlock(
        makeTc({{0x67F20003}, {0x3001001F}}, {{u32le(5), utf16(u"x")}, {u32le(9), Bytes{}}}));
    Ndb n(memorySource(b.build(), "tc.pst"), {});
    Table t(NodeContext(n, 0x12E, blk, 0, "table"));
    ASSERT_EQ(t.rowCount(), 2u);
    EXPECT_EQ(t.rowId(1), 9u);
    EXPECT_EQ(t.rowProperties(1).size(), 1u);  // an empty string is present but empty
}

// ------------------------------------------------------------------ NDB

TEST(PstNdb, LooksUpNodesAndBlocksThroughTwoLevelTrees) {
    PstBuilder b;
    std::vector<std::uint64_t> bids;
    for (std::uint32_t i = 0; i < 200; ++i) {
        bids.push_back(b.addBlock(Bytes(10 + i % 50, std::uint8_t(i))));
        b.addNode(0x100 + i * 32 + 4, bids.back());
    }
    b.crypt = PstBuilder::Crypt::Permute;
    Bytes f = b.build();
    ASSERT_GT(b.nbtLeaves.size(), 1u);
    ASSERT_GT(b.bbtLeaves.size(), 1u);
    Ndb n(memorySource(f, "t.pst"), {});
    EXPECT_EQ(n.encoding(), Encoding::Permute);
    for (std::uint32_t i = 0; i < 200; i += 17) {
        auto e = n.node(0x100 + i * 32 + 4);
        EXPECT_EQ(e.bidData, bids[i]);
        Bytes data = n.readBlock(e.bidData);
        EXPECT_EQ(data, Bytes(10 + i % 50, std::uint8_t(i)));
    }
    EXPECT_FALSE(n.findNode(0x5));
    EXPECT_FALSE(n.findBlock(0x4));
    EXPECT_TRUE(n.takeWarnings().empty());
}

TEST(PstNdb, HexNamesValuesAsInMessages) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0x0"}, {0x21, "0x21"}, {0xABCDEF, "0xABCDEF"}, {~0ull, "0xFFFFFFFFFFFFFFFF"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(hex(v), text);
}

// Readers of files laid out alike (B-tree pages at the same offsets, with
// other contents) used in turn on one thread, and a reader replaced by one of
// the other file: every lookup answers from its own reader's file.
TEST(PstNdb, ReadersInOneThreadKeepTheirOwnPages) {
    auto build = [](bool reversed, std::size_t& nbtRoot) {
        PstBuilder b;
        std::vector<std::uint64_t> bids;
        for (std::uint32_t i = 0; i < 200; ++i)
            bids.push_back(b.addBlock(Bytes(16, std::uint8_t(i))));
        for (std::uint32_t i = 0; i < 200; ++i)
            b.addNode(0x100 + i * 32 + 4, bids[reversed ? 199 - i : i]);
        Bytes f = b.build();
        nbtRoot = b.nbtRoot;
        return f;
    };
    std::size_t rootA = 0, rootB = 0;
    const Bytes a = build(false, rootA), b = build(true, rootB);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(rootA, rootB);
    ASSERT_NE(a, b);
    auto blockOf = [](const Ndb& n, std::uint32_t i) {
        return n.readBlock(n.node(0x100 + i * 32 + 4).bidData).at(0);
    };
    auto first = std::make_unique<Ndb>(memorySource(a, "a.pst"), Options{});
    Ndb second(memorySource(b, "b.pst"), {});
    for (std::uint32_t i = 0; i < 200; i += 7) {
        EXPECT_EQ(blockOf(*first, i), i);
        EXPECT_EQ(blockOf(second, i), 199 - i);
    }
    first.reset();
    first = std::make_unique<Ndb>(memorySource(b, "b.pst"), Options{});
    for (std::uint32_t i = 0; i < 200; i += 7) EXPECT_EQ(blockOf(*first, i), 199 - i);
}

TEST(PstNdb, DataTreesAndSubnodeTrees) {
    for (auto crypt : {PstBuilder::Crypt::None, PstBuilder::Crypt::Cyclic}) {
        PstBuilder b;
        b.crypt = crypt;
        Bytes data(20000);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i % 251);
        const auto tree = b.addDataTree(data, 8176);
        const auto sl = b.addSubnodes({{0x7F, tree}, {0x3F, b.addBlock({9})}});
        Ndb n(memorySource(b.build(), "t.pst"), {});
        EXPECT_EQ(n.readDataBlocks(tree).size(), 3u);
        EXPECT_EQ(n.readData(tree), data);
        auto subs = n.readSubnodes(sl);
        ASSERT_EQ(subs.size(), 2u);
        EXPECT_EQ(subs[0].nid, 0x3Fu);
        EXPECT_EQ(n.readData(subs[0].bidData), Bytes{9});
    }
}

TEST(PstNdb, ThreeLevelTreesAndAContentsTableAcrossBlocks) {
    PstBuilder b = makeLargeStore(3000);
    Bytes f = b.build();
    ASSERT_GE(f[b.bbtRoot + 491], 2) << "expected a block B-tree of three levels";
    auto pst = openBytes(std::move(f));
    auto items = pst->items(kInboxNid);
    ASSERT_EQ(items.size(), 3000u);
    EXPECT_EQ(items[2999], 0x200004u + 2999 * 32);
    Message m = pst->readMessage(items[1234]);
    EXPECT_EQ(m.recipients.size(), 2u);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(toUtf8(pst->summary(items[1234]).subject),
              "message " + std::string(1, char('A' + 1234 % 26)));
    EXPECT_TRUE(pst->takeWarnings().empty());
}

// ------------------------------------------------------------------ messaging

TEST(PstStore, FoldersItemsAndSummary) {
    for (auto crypt :
         {PstBuilder::Crypt::None, PstBuilder::Crypt::Permute, PstBuilder::Crypt::Cyclic}) {
        StoreOptions o;
        o.crypt = crypt;
        auto pst = openBytes(makeStore(o).build());
        EXPECT_EQ(pst->format(), Format::Unicode);
        EXPECT_EQ(toUtf8(pst->displayName()), "Test Store");
        EXPECT_EQ(pst->ipmSubtree(), kIpmNid);
        EXPECT_EQ(pst->subfolders(pst->rootFolder()), std::vector<NodeId>{kIpmNid});
        EXPECT_EQ(pst->subfolders(kIpmNid), std::vector<NodeId>{kInboxNid});
        auto inbox = pst->folder(kInboxNid);
        EXPECT_EQ(toUtf8(inbox.name), "In/box %");
        EXPECT_EQ(inbox.contentCount, 1u);
        EXPECT_FALSE(inbox.hasSubfolders);
        EXPECT_TRUE(pst->folder(kIpmNid).hasSubfolders);
        EXPECT_EQ(pst->items(kInboxNid), std::vector<NodeId>{kMessageNid});
        auto s = pst->summary(kMessageNid);
        EXPECT_EQ(toUtf8(s.subject), "Re: hello");
        EXPECT_EQ(toUtf8(s.messageClass), "IPM.Note");
        EXPECT_EQ(s.deliveryTime, 0x01D0000000000000ull);
        EXPECT_FALSE(s.submitTime);
        EXPECT_EQ(pst->attachmentCount(kMessageNid), 2u);
        EXPECT_EQ(pst->recipientCount(kMessageNid), 2u);
        EXPECT_TRUE(pst->takeWarnings().empty());
    }
}

TEST(PstStore, ReadMessageGivesPropertiesNamesRecipientsAttachmentsAndEmbedded) {
    for (bool big : {false, true}) {
        StoreOptions o;
        o.recipientRowsInSubnode = big;
        o.attachmentSize = big ? 20000 : 100;
        auto pst = openBytes(makeStore(o).build());
        Message m = pst->readMessage(kMessageNid);
        EXPECT_EQ(m.codepage, 1252u);
        const Property* subj = m.find(0x0037001F);
        ASSERT_TRUE(subj);
        EXPECT_EQ(str(subj->value), "\x01\x05Re: hello");  // the raw value keeps its prefix
        const Property* lid = m.find(0x80000003);
        ASSERT_TRUE(lid && lid->name);
        EXPECT_FALSE(lid->name->isString);
        EXPECT_EQ(lid->name->lid, 0x8580u);
        EXPECT_EQ(lid->name->guid, psetidCommon());
        const Property* kw = m.find(0x8001101F);
        ASSERT_TRUE(kw && kw->name);
        EXPECT_TRUE(kw->name->isString);
        EXPECT_EQ(toUtf8(kw->name->name), "Keywords");
        ASSERT_EQ(kw->values.size(), 2u);
        EXPECT_EQ(str(kw->values[1]), "bc");
        EXPECT_EQ(m.find(0x0E1B000B)->value, (Bytes{1, 0, 0, 0}));

        ASSERT_EQ(m.recipients.size(), 2u);
        EXPECT_EQ(str(m.recipients[1].props.at(0).value), "Bob");

        ASSERT_EQ(m.attachments.size(), 2u);
        const Attachment& byValue = m.attachments[0];
        const Property* data = nullptr;
        for (auto& p : byValue.props)
            if (p.tag == 0x37010102) data = &p;
        ASSERT_TRUE(data);
        ASSERT_EQ(data->value.size(), o.attachmentSize);
        EXPECT_EQ(data->value[5], std::uint8_t(5 * 7 + 1));
        EXPECT_FALSE(byValue.embedded);
        const Attachment& emb = m.attachments[1];
        ASSERT_TRUE(emb.embedded);
        for (auto& p : emb.props) EXPECT_NE(p.tag, 0x3701000Du);
        EXPECT_EQ(str(emb.embedded->find(0x0037001F)->value), "inner");
        EXPECT_TRUE(pst->takeWarnings().empty());
    }
}

TEST(PstStore, AnsiLayout) {
    for (auto crypt : {PstBuilder::Crypt::None, PstBuilder::Crypt::Cyclic}) {
        StoreOptions o;
        o.ansi = true;
        o.crypt = crypt;
        o.attachmentSize = 20000;
        o.recipientRowsInSubnode = true;
        auto pst = openBytes(makeStore(o).build());
        EXPECT_EQ(pst->format(), Format::Ansi);
        auto inv = buildInventory(*pst);
        EXPECT_TRUE(inv.problems.empty()) << inv.problems.front();
        EXPECT_EQ(inv.lines.back(), "MSG\t/In%2Fbox %25\tRe: hello\t2\t2");
        Message m = pst->readMessage(kMessageNid);
        ASSERT_EQ(m.attachments.size(), 2u);
        ASSERT_TRUE(m.attachments[1].embedded);
        EXPECT_EQ(m.recipients.size(), 2u);
    }
}

TEST(PstStore, Unicode4KWithCompressedBlocks) {
    // No 4K file is in the corpus; this checks the reader against the layout
    // the builder writes (4096-byte pages with the trailer at 4072, 512-byte
    // block alignment, zlib blocks with their inflated size in the BBT entry).
    for (bool compress : {false, true}) {
        StoreOptions o;
        o.fourK = true;
        o.compress = compress;
        o.crypt = PstBuilder::Crypt::Permute;
        o.attachmentSize = 20000;
        auto pst = openBytes(makeStore(o).build());
        EXPECT_EQ(pst->format(), Format::Unicode4K);
        auto inv = buildInventory(*pst);
        EXPECT_TRUE(inv.problems.empty()) << inv.problems.front();
        EXPECT_EQ(inv.lines.back(), "MSG\t/In%2Fbox %25\tRe: hello\t2\t2");
        Message m = pst->readMessage(kMessageNid);
        ASSERT_EQ(m.attachments.size(), 2u);
        std::size_t dataSize = 0;
        for (auto& p : m.attachments[0].props)
            if (p.tag == 0x37010102) dataSize = p.value.size();
        EXPECT_EQ(dataSize, 20000u);
    }
}

TEST(PstStore, InventoryMatchesTheOracleFormat) {
    auto pst = openBytes(makeStore().build());
    auto inv = buildInventory(*pst);
    EXPECT_TRUE(inv.problems.empty());
    const std::vector<std::string> want{"/\t0", "/In%2Fbox %25\t1",
                                        "MSG\t/In%2Fbox %25\tRe: hello\t2\t2"};
    EXPECT_EQ(inv.lines, want);
    EXPECT_EQ(cleanInventoryText("  a\t\tb \x01 c  "), "a b c");
}

TEST(PstStore, NotAPstIsRefusedNamingTheFile) {
    EXPECT_THROW(PstFile::open("/nonexistent/x.pst"), Error);
    try {
        PstFile::open(fs::temp_directory_path().string());
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("directory"), std::string::npos) << e.what();
    }
    try {
        openBytes(Bytes(10, 0));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("test.pst"), std::string::npos) << e.what();
    }
}

// ------------------------------------------------------------------ malformed files

struct Fixture {
    PstBuilder builder;
    Bytes file;
    std::size_t blockAt(std::uint64_t bid) { return builder.blockOffset.at(bid); }
    NodeEntry node(std::uint32_t nid) {
        Ndb n(memorySource(file, "x"), {});
        return n.node(nid);
    }
    std::size_t bbtEntry(std::uint64_t bid) {
        for (auto leaf : builder.bbtLeaves)
            for (std::size_t i = 0; i < file[leaf + 488]; ++i)
                if (ByteReader(file).u64(leaf + i * 24) == bid) return leaf + i * 24;
        throw std::runtime_error("no BBT entry");
    }
    std::uint64_t subnodeBid(std::uint32_t msg) { return node(msg).bidSub; }
};

using FaultKind = Fault::Kind;

// Opens and walks everything; returns every error and warning text, and the
// kinds of the errors thrown in kinds.
std::string walkAll(const Bytes& f, Options o = {}, std::vector<FaultKind>* kinds = nullptr) {
    std::string all;
    std::unique_ptr<PstFile> pst;
    try {
        pst = openBytes(f, o);
    } catch (const Error& e) {
        if (kinds) kinds->push_back(e.fault().kind);
        return std::string("open: ") + e.what();
    }
    auto inv = buildInventory(*pst);
    for (auto& p : inv.problems) all += p + "\n";
    // The messages are read through a second opening, which has read no
    // folder's item list: a message whose node cannot be read fails as it
    // is, instead of being given by its contents table row.
    auto messages = openBytes(f, o);
    try {
        for (auto item : pst->items(kInboxNid)) messages->readMessage(item);
    } catch (const Error& e) {
        if (kinds) kinds->push_back(e.fault().kind);
        all += std::string(e.what()) + "\n";
    }
    for (auto& w : pst->takeWarnings()) all += w + "\n";
    for (auto& w : messages->takeWarnings()) all += w + "\n";
    return all;
}

struct MalformedCase {
    const char* name;
    StoreOptions store;
    std::function<void(Fixture&)> mutate;
    const char* error;
    // The kind of the error thrown; none when the fault is only reported as
    // a warning (the item or row is skipped).
    FaultKind kind;
    Options options = {};
};

TEST(PstMalformed, EachFailsFastWithTheRightError) {
    StoreOptions plain;
    StoreOptions bigAttachment;
    bigAttachment.attachmentSize = 20000;
    StoreOptions manyBlocks;
    manyBlocks.attachmentSize = 41 * 8176;
    StoreOptions huge;
    huge.recipientRowsInSubnode = true;
    huge.hugeRowMatrix = true;
    Options strict;
    strict.strictCrc = true;
    const std::vector<MalformedCase> cases = {
        {"empty file", plain, [](Fixture& f) { f.file.clear(); }, "shorter than a PST header",
         NdbFault::HeaderSize},
        {"wrong magic", plain, [](Fixture& f) { f.file[0] = 'X'; }, "wrong magic",
         NdbFault::HeaderMagic},
        {"unknown version", plain, [](Fixture& f) { put16(f.file, 10, 5); }, "wVer 5",
         NdbFault::HeaderVersion},
        {"truncated header", plain, [](Fixture& f) { f.file.resize(530); },
         "truncated Unicode header", NdbFault::HeaderSize},
        {"truncated in the blocks", plain,
         [](Fixture& f) { f.file.resize(f.builder.nbtRoot - 700); }, "past the end",
         NdbFault::RootBref},
        {"truncated in the node B-tree", plain,
         [](Fixture& f) { f.file.resize(f.builder.nbtRoot + 300); }, "past the end",
         NdbFault::RootBref},
        {"truncated in the block B-tree", plain,
         [](Fixture& f) { f.file.resize(f.builder.bbtRoot + 300); }, "past the end",
         NdbFault::PageOffset},
        {"cyclic node B-tree", plain,
         [](Fixture& f) {
             const std::size_t r = f.builder.nbtRoot;
             const std::uint64_t bid = ByteReader(f.file).u64(r + 504);
             put64(f.file, r, 0);
             put64(f.file, r + 8, bid);
             put64(f.file, r + 16, r);
             f.file[r + 488] = 1;
             f.file[r + 490] = 24;
             f.file[r + 491] = 1;
             fixPageCrc(f.file, r);
         },
         "cycle or corrupt tree", NdbFault::BTPageLevel},
        {"block past the end", plain,
         [](Fixture& f) {
             const std::size_t e = f.bbtEntry(f.node(kMessageNid).bidData);
             put64(f.file, e + 8, f.file.size() + 4096);
             for (auto leaf : f.builder.bbtLeaves) fixPageCrc(f.file, leaf);
         },
         "lies past the end of the file", NdbFault::BlockOffset},
        {"heap page map out of range", plain,
         [](Fixture& f) { put16(f.file, f.blockAt(f.node(kMessageNid).bidData), 0xFFF0); },
         "page map offset", LtpFault::PageMap},
        {"heap allocation with bad offsets",
         plain,
         [](Fixture& f) {
             const std::size_t at = f.blockAt(f.node(kMessageNid).bidData);
             const std::size_t ibHnpm = ByteReader(f.file).u16(at);
             put16(f.file, at + ibHnpm + 6, 0x7000);
         },
         // Only the values it holds are lost: they are left out, the rest is read.
         "left out: test.pst: message 0x200004: HID 0x20: allocation [0xC, 0x7000) is not within",
         {}},
        {"table with a huge row count", huge, [](Fixture&) {}, "declares 4294967040 bytes", {}},
        {"data tree cycle",
         bigAttachment,
         [](Fixture& f) {
             // The attachment's XBLOCK becomes an XXBLOCK listing itself.
             for (auto& [bid, at] : f.builder.blockOffset) {
                 if (!(bid & 2) || f.file[at] != 0x01) continue;
                 f.file[at + 1] = 2;
                 put64(f.file, at + 8, bid);
             }
         },
         "twice (cycle)",
         {}},
        {"data tree listing a block twice, past the 32 kept in place",
         manyBlocks,
         [](Fixture& f) {
             // The attachment's XBLOCK (41 data blocks): its last entry repeats its first.
             for (auto& [bid, at] : f.builder.blockOffset) {
                 if (!(bid & 2) || f.file[at] != 0x01 || f.file[at + 1] != 1) continue;
                 const std::uint16_t n = ByteReader(f.file).u16(at + 2);
                 put64(f.file, at + 8 + 8 * (n - 1), ByteReader(f.file).u64(at + 8));
             }
         },
         "twice (cycle)",
         {}},
        {"subnode tree cycle",
         plain,
         [](Fixture& f) {
             const std::uint64_t sl = f.subnodeBid(kMessageNid);
             const std::size_t at = f.blockAt(sl);
             f.file[at + 1] = 1;  // SIBLOCK
             put16(f.file, at + 2, 1);
             put64(f.file, at + 16, sl);
         },
         // The message is read without its subnodes, and that is told.
         "its subnode list is unreadable, its recipients, attachments and large values are left "
         "out: test.pst: subnode tree visits block",
         {}},
        {"strict CRC", plain,
         [](Fixture& f) { f.file[f.blockAt(f.node(kMessageNid).bidData) + 40] ^= 0x55; },
         "CRC mismatch", NdbFault::BlockCrc, strict},
        {"lenient CRC",
         plain,
         [](Fixture& f) { f.file[f.blockAt(f.node(kMessageNid).bidData) + 40] ^= 0x55; },
         "CRC mismatch",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f{makeStore(c.store), {}};
        f.file = f.builder.build();
        c.mutate(f);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<FaultKind> kinds;
        const std::string errors = walkAll(f.file, c.options, &kinds);

        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        EXPECT_LT(ms, 2000);
        EXPECT_NE(errors.find(c.error), std::string::npos) << "errors were:\n" << errors;
        if (!std::holds_alternative<std::monostate>(c.kind))
            EXPECT_NE(std::find(kinds.begin(), kinds.end(), c.kind), kinds.end())
                << "errors were:\n"
                << errors;
        else
            EXPECT_TRUE(kinds.empty()) << "errors were:\n" << errors;
    }
}

// Deciding the store's code page reads a sample of its messages ahead of the
// run; what that sample meets is not told then (it is nobody's yet), but by
// the read of the message it belongs to.
TEST(PstMalformed, TheCodepageSampleTellsNothingTheMessagesReadTellsItsDamage) {
    Fixture f{makeStore(), {}};
    f.file = f.builder.build();
    f.file[f.blockAt(f.node(kMessageNid).bidData) + 40] ^= 0x55;  // its CRC no longer matches
    auto pst = openBytes(f.file);
    ASSERT_TRUE(pst->takeWarnings().empty());
    pst->defaultCodepage();  // takes the sample, which reads the message
    EXPECT_TRUE(pst->takeWarnings().empty());
    pst->readMessage(kMessageNid);
    const auto told = pst->takeWarnings();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("CRC mismatch"), std::string::npos) << told[0];
}

// A B-tree page read quietly skipped its CRC check: the next read of it on
// the same thread checks it (it is not served unchecked from the page memo).
// A folder's item list is read once per file and kept for the passes after
// it; the code-page sample's quiet read of it is not kept, so the first real
// read still tells its damage, and the reads after that tell it no more.
TEST(PstMalformed, AnItemListReadQuietlyIsToldByItsFirstRealRead) {
    Fixture f{makeStore(), {}};
    f.file = f.builder.build();
    const std::uint32_t contents = nidWithType(kInboxNid, nidtype::CONTENTS_TABLE);
    f.file[f.blockAt(f.node(contents).bidData) + 40] ^= 0x55;  // its CRC no longer matches
    auto pst = openBytes(f.file);
    pst->defaultCodepage();  // takes the sample, which reads the inbox's item list
    EXPECT_TRUE(pst->takeWarnings().empty());
    const auto items = pst->items(kInboxNid);
    const auto told = pst->takeWarnings();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("CRC mismatch"), std::string::npos) << told[0];
    EXPECT_EQ(pst->items(kInboxNid), items);
    EXPECT_TRUE(pst->takeWarnings().empty());
}

TEST(PstMalformed, APageReadQuietlyIsCheckedWhenReadForReal) {
    Fixture f{makeStore(), {}};
    f.file = f.builder.build();
    const std::size_t root = f.builder.bbtRoot;
    // The last byte of rgentries, past the entries in use: only the CRC changes.
    ASSERT_LT(std::size_t(f.file[root + 488]) * f.file[root + 490], 487u);
    f.file[root + 487] ^= 0x01;
    const std::uint64_t bid = f.node(kMessageNid).bidData;
    Ndb ndb(memorySource(f.file, "x"), {});
    {
        const Ndb::Quiet quiet;
        EXPECT_TRUE(ndb.findBlock(bid));
    }
    EXPECT_TRUE(ndb.takeWarnings().empty());
    EXPECT_TRUE(ndb.findBlock(bid));
    const auto told = ndb.takeWarnings();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("block B-tree page"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("CRC mismatch"), std::string::npos) << told[0];
}

TEST(PstMalformed, AnErrorNamesTheFieldItsOffsetAndTheValuesCompared) {
    Fixture f{makeStore(), {}};
    f.file = f.builder.build();
    const std::size_t root = f.builder.nbtRoot;
    f.file[root + 496] = 0x80;  // PAGETRAILER.ptype of the node B-tree's root: a block B-tree's
    Ndb ndb(memorySource(f.file, "x"), {});
    try {
        ndb.findNode(kMessageNid);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("page type 0x80, expected 0x81"), std::string::npos)
            << e.what();
        EXPECT_EQ(e.kind<NdbFault>(), NdbFault::PageType);
        EXPECT_FALSE(e.kind<LtpFault>());
        EXPECT_EQ(e.fault().offset, root);
        EXPECT_EQ(e.fault().expected, 0x81u);
        EXPECT_EQ(e.fault().found, 0x80u);
    }
}

TEST(PstMalformed, EmbeddingCycleEndsWithAWarning) {
    auto pst = openBytes(makeCyclicEmbeddingStore().build());
    const auto t0 = std::chrono::steady_clock::now();
    Message m = pst->readMessage(kMessageNid + 0x20);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_EQ(m.attachments.size(), 2u);
    ASSERT_TRUE(m.attachments[0].embedded);
    EXPECT_TRUE(m.attachments[0].embedded->attachments.empty());  // the cyclic ones were skipped
    std::string warnings;
    for (auto& w : pst->takeWarnings()) warnings += w + "\n";
    EXPECT_NE(warnings.find("contains itself (cycle)"), std::string::npos) << warnings;
}

TEST(PstMalformed, OneBrokenItemDoesNotStopTheOthers) {
    // Two items in the inbox, the first of which has no node at all.
    Fixture f{makeStore(), {}};
    f.file = f.builder.build();
    auto pst = openBytes(f.file);
    EXPECT_THROW(pst->readMessage(0x300004), Error);
    EXPECT_NO_THROW(pst->readMessage(kMessageNid));
}

TEST(PstMalformed, TruncationAtEveryKilobyteNeverCrashes) {
    Bytes full = makeStore().build();
    for (std::size_t cut = 0; cut < full.size(); cut += 1024) {
        Bytes f(full.begin(), full.begin() + cut);
        walkAll(f);
    }
    // Single byte flips across the whole file.
    for (std::size_t at = 0; at < full.size(); at += 97) {
        Bytes f = full;
        f[at] ^= 0xA5;
        walkAll(f);
    }
}

// ------------------------------------------------------------------ fixtures checked by libpff

// The generated files are read the same way by libpff (through the oracle
// script), so the fixtures above are real PSTs, not just what this reader likes.
TEST(PstFixtures, LibpffReadsTheGeneratedFilesAsWeDo) {
    const fs::path script =
        fs::path(CORVALIS_CORPUS_DIR) / ".." / "oracles" / "bin" / "pst-inventory-pff";
    if (!fs::exists(script)) GTEST_SKIP() << "no oracle at " << script;
    struct Variant {
        const char* name;
        std::function<PstBuilder()> make;
    };
    const std::vector<Variant> variants = {
        {"plain", [] { return makeStore(); }},
        {"permute",
         [] {
             StoreOptions o;
             o.crypt = PstBuilder::Crypt::Permute;
             return makeStore(o);
         }},
        {"cyclic, big attachment, rows in subnode",
         [] {
             StoreOptions o;
             o.crypt = PstBuilder::Crypt::Cyclic;
             o.attachmentSize = 20000;
             o.recipientRowsInSubnode = true;
             return makeStore(o);
         }},
        {"600 messages", [] { return makeLargeStore(600); }},
        {"ANSI, permute, big attachment, rows in subnode",
         [] {
             StoreOptions o;
             o.ansi = true;
             o.crypt = PstBuilder::Crypt::Permute;
             o.attachmentSize = 20000;
             o.recipientRowsInSubnode = true;
             return makeStore(o);
         }},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const fs::path file =
            fs::temp_directory_path() / ("pst_tests_fixture_" + std::to_string(getpid()) + ".pst");
        Bytes bytes = v.make().build();
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        std::string theirs;
        int rc = -1;
        if (std::FILE* p = popen(
                ("'" + script.string() + "' '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) theirs.append(buf, n);
            rc = pclose(p);
        }
        fs::remove(file);
        if (rc != 0 && theirs.empty()) GTEST_SKIP() << "oracle not set up (exit " << rc << ")";
        std::string ours;
        for (auto& l : buildInventory(*openBytes(bytes)).lines) ours += l + "\n";
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(rc, 0);
    }
}

// ------------------------------------------------------------------ corpus

// ------------------------------------------------------------------ salvage

bool told(const std::vector<std::string>& warnings, const std::string& text) {
    return std::any_of(warnings.begin(), warnings.end(),
                       [&](const std::string& w) { return w.find(text) != std::string::npos; });
}
std::string joined(const std::vector<std::string>& warnings) {
    std::string all;
    for (const auto& w : warnings) all += w + "\n";
    return all;
}

// A folder's item or subfolder list missing from the node B-tree is no empty
// folder: its items and subfolders come from the nodes the node B-tree puts
// under it, and the loss is told; with nothing there either, the folder that
// says it has content cannot be read.
TEST(PstSalvage, AFolderTableMissingFromTheNodeBTreeIsRebuiltFromTheNodeIndexAndTold) {
    const std::uint32_t contents = nidWithType(kInboxNid, nidtype::CONTENTS_TABLE);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> drop;
        std::function<std::vector<NodeId>(const PstFile&)> list;
        std::vector<NodeId> want;  // none: the list cannot be read
        std::string told;
    };
    const auto items = [](NodeId f) { return [f](const PstFile& p) { return p.items(f); }; };
    const auto subfolders = [](NodeId f) {
        return [f](const PstFile& p) { return p.subfolders(f); };
    };
    const Case cases[] = {
        {"contents table",
         {contents},
         items(kInboxNid),
         {kMessageNid},
         "contents table 0x804E is not in the node B-tree (the folder says it holds 1 items); "
         "its items are taken from the node index"},
        {"hierarchy table",
         {nidWithType(kIpmNid, nidtype::HIERARCHY_TABLE)},
         subfolders(kIpmNid),
         {kInboxNid},
         "hierarchy table 0x802D is not in the node B-tree; its 1 subfolders are taken"},
        {"root's hierarchy table",
         {nidWithType(NID_ROOT_FOLDER, nidtype::HIERARCHY_TABLE)},
         subfolders(NID_ROOT_FOLDER),
         {kIpmNid},
         "hierarchy table 0x12D is not in the node B-tree; its 1 subfolders are taken"},
        {"contents table and its only message",
         {contents, kMessageNid},
         items(kInboxNid),
         {},
         "contents table 0x804E is not in the node B-tree; the folder says it holds 1 items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PstBuilder b = makeStore();
        for (auto nid : c.drop) b.dropNode(nid);
        auto pst = openBytes(b.build());
        if (c.want.empty()) {
            try {
                c.list(*pst);
                ADD_FAILURE() << "read as an empty folder";
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.told), std::string::npos) << e.what();
                EXPECT_EQ(e.kind<NdbFault>(), NdbFault::NodeMissing);
            }
            continue;
        }
        EXPECT_EQ(c.list(*pst), c.want);
        const auto warnings = pst->takeWarnings();
        EXPECT_TRUE(told(warnings, c.told)) << joined(warnings);
    }
    // The intact store: nothing to tell, every item listed.
    auto pst = openBytes(makeStore().build());
    EXPECT_EQ(pst->items(kInboxNid), std::vector<NodeId>{kMessageNid});
    EXPECT_EQ(pst->foundHow(kMessageNid), Found::Listed);
    EXPECT_TRUE(pst->takeWarnings().empty());
}

// A damage done to a fixture and what it makes the reader say.
struct DamageCase {
    const char* name;
    std::function<void(Fixture&)> damage;
    std::string told;
};

// A node lost from the node B-tree, or its data block overwritten.
std::function<void(Fixture&)> dropNode(NodeId nid) {
    return [nid](Fixture& f) {
        f.builder.dropNode(nid);
        f.file = f.builder.build();
    };
}
std::function<void(Fixture&)> overwriteNodeData(NodeId nid) {
    return [nid](Fixture& f) {
        const std::size_t at = f.blockAt(f.node(nid).bidData);
        std::fill_n(f.file.begin() + std::ptrdiff_t(at), 16, 0xEE);
    };
}

// The test store with the case's damage done to it, opened.
std::unique_ptr<PstFile> openDamaged(const DamageCase& c) {
    Fixture f{makeStore(), {}};
    f.file = f.builder.build();
    c.damage(f);
    return openBytes(std::move(f.file));
}

// A store whose message store node cannot be read is still opened: named
// after its file, its folders found from the IPM subtree's node under the
// root folder, the damage told. With no root folder in the node B-tree
// either, the file is refused.
TEST(PstSalvage, AStoreWhoseMessageStoreCannotBeReadIsReadFromItsFolders) {
    const DamageCase cases[] = {
        {"message store not in the node B-tree", dropNode(NID_MESSAGE_STORE),
         "node 0x21 is not in the node B-tree"},
        {"message store's block overwritten", overwriteNodeData(NID_MESSAGE_STORE),
         "message store (node 0x21): heap signature is 0xEE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pst = openDamaged(c);
        EXPECT_EQ(pst->displayName(), u"test");
        EXPECT_EQ(pst->ipmSubtree(), kIpmNid);
        EXPECT_EQ(pst->subfolders(kIpmNid), std::vector<NodeId>{kInboxNid});
        EXPECT_EQ(pst->items(kInboxNid), std::vector<NodeId>{kMessageNid});
        EXPECT_EQ(pst->summary(kMessageNid).subject, u"Re: hello");
        const auto warnings = pst->takeWarnings();
        EXPECT_TRUE(told(warnings,
                         "test.pst: the message store cannot be read; the store is "
                         "named after its file and its folders are found through the "
                         "node index, from the IPM subtree (folder 0x8022)"))
            << joined(warnings);
        EXPECT_TRUE(told(warnings, c.told)) << joined(warnings);
    }
    PstBuilder b = makeStore();
    for (NodeId nid : {NID_MESSAGE_STORE, NID_ROOT_FOLDER, kIpmNid}) b.dropNode(nid);
    try {
        openBytes(b.build());
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("node 0x21"), std::string::npos) << e.what();
    }
}

// A message node the node B-tree puts under a folder that neither of the
// folder's tables lists is given after the listed ones, marked as found in the
// node index only; what the folder says and its table disagree on is told.
TEST(PstSalvage, AnUnlistedMessageUnderAFolderComesAfterTheListedOnes) {
    PstBuilder b = makeStore();
    const NodeId unlisted = kMessageNid + 0x40;
    b.addNode(unlisted,
              b.addBlock(makePc({{pid::Subject, PT_UNICODE, utf16(u"not listed")},
                                 {pid::MessageClass, PT_UNICODE, utf16(u"IPM.Note")}})),
              0, kInboxNid);
    auto pst = openBytes(b.build());
    EXPECT_EQ(pst->items(kInboxNid), (std::vector<NodeId>{kMessageNid, unlisted}));
    EXPECT_EQ(pst->foundHow(unlisted), Found::NodeIndex);
    EXPECT_EQ(pst->foundHow(kMessageNid), Found::Listed);
    EXPECT_EQ(pst->summary(unlisted).subject, u"not listed");
    EXPECT_TRUE(pst->takeWarnings().empty());
    EXPECT_EQ(foundText(Found::NodeIndex), "found in the node index only");
}

// A listed message whose own node cannot be read is given by its folder's
// contents table row (here its subject), marked as written from the item
// list only with why; one no table lists stays unreadable.
TEST(PstSalvage, AListedMessageWhoseNodeCannotBeReadComesFromItsContentsTableRow) {
    const DamageCase cases[] = {
        {"node not in the node B-tree", dropNode(kMessageNid),
         "its own data cannot be read: test.pst: node 0x200004 is not in the node B-tree"},
        {"its block cut off", overwriteNodeData(kMessageNid),
         "its own data cannot be read: test.pst: message 0x200004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pst = openDamaged(c);
        ASSERT_EQ(pst->items(kInboxNid), std::vector<NodeId>{kMessageNid});
        auto node = pst->openMessage(kMessageNid);
        EXPECT_EQ(node->summary().subject, u"hello");
        const Message m = node->read();
        ASSERT_NE(m.findId(pid::Subject), nullptr);
        EXPECT_EQ(str(m.findId(pid::Subject)->value), "hello");
        EXPECT_TRUE(m.recipients.empty() && m.attachments.empty());
        EXPECT_EQ(pst->foundHow(kMessageNid), Found::ItemList);
        EXPECT_EQ(pst->foundNote(kMessageNid).rfind(c.told, 0), 0u) << pst->foundNote(kMessageNid);
    }
    EXPECT_EQ(foundText(Found::ItemList),
              "written from its folder's item list only (no body, recipients or attachments)");
    // Not listed by any table read: nothing to write it from.
    PstBuilder b = makeStore();
    b.dropNode(kMessageNid);
    auto pst = openBytes(b.build());
    EXPECT_THROW(pst->openMessage(kMessageNid), Error);
}

// A message's recipient or attachment list missing from its subnode list is
// told when the message says it has recipients (display-to/cc) or attachments.
TEST(PstSalvage, AMissingRecipientOrAttachmentTableIsToldWhenTheMessageNamesThem) {
    struct Case {
        const char* name;
        std::uint32_t drop;
        std::size_t recipients, attachments;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"recipient table",
         NID_RECIPIENT_TABLE,
         0,
         2,
         {"its display-to names recipients, but its recipient table (subnode 0x692) is not in "
          "its subnode list",
          "its display-cc names recipients"}},
        {"attachment table",
         NID_ATTACHMENT_TABLE,
         2,
         0,
         {"it says it has attachments, but its attachment table (subnode 0x671) is not in its "
          "subnode list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOptions o;
        o.dropSubnodes = {c.drop};
        auto pst = openBytes(makeStore(o).build());
        const Message m = pst->readMessage(kMessageNid);
        EXPECT_EQ(m.recipients.size(), c.recipients);
        EXPECT_EQ(m.attachments.size(), c.attachments);
        const auto warnings = pst->takeWarnings();
        for (const auto& t : c.told)
            EXPECT_TRUE(told(warnings, t)) << t << "\n" << joined(warnings);
    }
    auto pst = openBytes(makeStore().build());
    pst->readMessage(kMessageNid);
    EXPECT_TRUE(pst->takeWarnings().empty());
}

// Messages deleted as the mail client deletes them (entry out of the node
// B-tree, blocks out of the block B-tree and free in the allocation map) and
// one whose folder is gone come back, each once, marked by how it was found;
// an older copy of a live message left in free space does not.
TEST(PstRecover, DeletedAndOrphanedMessagesComeBackOnceMarkedByHowTheyWereFound) {
    struct Layout {
        const char* name;
        bool ansi, fourK;
    };
    // The 4K layout: zlib-compressed blocks, allocation maps not valid (all
    // space is looked at).
    for (const Layout& l : {Layout{"Unicode", false, false}, Layout{"ANSI", true, false},
                            Layout{"Unicode 4K", false, true}}) {
        SCOPED_TRACE(l.name);
        StoreOptions o;
        o.ansi = l.ansi;
        o.fourK = o.compress = l.fourK;
        PstBuilder b = makeStore(o);
        b.amap = !l.fourK;
        auto message = [&](const std::u16string& subject, std::uint64_t time) {
            return b.addBlock(makePc({{pid::Subject, PT_UNICODE, utf16(subject)},
                                      {pid::MessageClass, PT_UNICODE, utf16(u"IPM.Note")},
                                      {pid::MessageDeliveryTime, PT_SYSTIME, u64le(time)}}));
        };
        const NodeId inSlot = kMessageNid + 0x40, inFreeSpace = kMessageNid + 0x60,
                     orphan = kMessageNid + 0x80;
        const std::uint64_t rcp =
            b.addBlock(makeTc({{0x67F20003}, {0x30010000 | PT_UNICODE}, {0x0C150003}},
                              {{u32le(0), utf16(u"Carol"), u32le(1)}}));
        b.addNode(inSlot, message(u"deleted, in a slot", 1), b.addSubnodes({{0x692, rcp}}),
                  kInboxNid);
        b.deleteNode(inSlot, true);
        b.addNode(inFreeSpace, message(u"deleted, in free space", 2), 0, kInboxNid);
        b.deleteNode(inFreeSpace, false);
        b.addNode(orphan, message(u"orphan", 3), 0, 0x9982);  // a folder no longer there
        b.addFreedBlock(
            makePc({{pid::Subject, PT_UNICODE, utf16(u"\x01\x05Re: hello")},
                    {pid::MessageClass, PT_UNICODE, utf16(u"IPM.Note")},
                    {pid::MessageDeliveryTime, PT_SYSTIME, u64le(0x01D0000000000000ull)}}));
        auto pst = openBytes(b.build());
        EXPECT_EQ(pst->items(kInboxNid), std::vector<NodeId>{kMessageNid});
        std::map<std::u16string, Found> got;
        for (NodeId nid : pst->recoverable()) {
            const Message m = pst->readMessage(nid);
            const std::u16string subject = fromUtf16le(m.findId(pid::Subject)->value);
            got[subject] = pst->foundHow(nid);
            if (subject == u"deleted, in a slot") {
                ASSERT_EQ(m.recipients.size(), 1u);
            }
        }
        EXPECT_EQ(got,
                  (std::map<std::u16string, Found>{{u"orphan", Found::Orphan},
                                                   {u"deleted, in a slot", Found::UnusedSlot},
                                                   {u"deleted, in free space", Found::FreeSpace}}));
        EXPECT_EQ(pst->foundHow(kMessageNid), Found::Listed);
    }
    PstBuilder intact = makeStore();
    intact.amap = true;
    auto pst = openBytes(intact.build());
    EXPECT_TRUE(pst->recoverable().empty());
    EXPECT_TRUE(pst->takeWarnings().empty());
}

// Lines where libpff is wrong, shown with a second reader (see tests/pst/README.md).
const std::map<std::string, std::map<std::string, std::string>> kLibpffWrong = {
    {"hughbe__PstReader__2003_outlook-high-encryption_cheechNchong",
     {{"MSG\t/Deleted Items\tFW: Welcome to Microsoft Outlook 2000!\t-1\t0",
       "MSG\t/Deleted Items\tFW: Welcome to Microsoft Outlook 2000!\t9\t0"}}},
};

TEST(PstCorpus, InventoriesEqualLibpffAndEveryMessageReads) {
    const fs::path corpus = CORVALIS_CORPUS_DIR;
    if (!fs::is_directory(corpus / "pst")) GTEST_SKIP() << "no corpus at " << corpus;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(corpus / "pst"))
        if (e.path().extension() == ".pst") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        const std::string name = path.stem().string();
        SCOPED_TRACE(name);
        std::ifstream in(corpus / "expected" / (name + ".pff.tsv"), std::ios::binary);
        if (!in) {
            ADD_FAILURE() << "no expected inventory";
            continue;
        }
        std::vector<std::string> want;
        for (std::string line; std::getline(in, line);) {
            auto fix = kLibpffWrong.find(name);
            if (fix != kLibpffWrong.end() && fix->second.count(line)) line = fix->second.at(line);
            want.push_back(line);
        }
        std::sort(want.begin(), want.end());
        auto pst = PstFile::open(path.string());
        auto inv = buildInventory(*pst);
        EXPECT_EQ(inv.lines, want);
        EXPECT_TRUE(inv.problems.empty()) << inv.problems.front();
        // Every item reads whole, with as many attachments and recipients as its tables list.
        std::function<void(NodeId, int)> walk = [&](NodeId folder, int depth) {
            for (auto item : pst->items(folder)) {
                Message m = pst->readMessage(item);
                EXPECT_EQ(m.attachments.size(), pst->attachmentCount(item)) << "item " << item;
                EXPECT_EQ(m.recipients.size(), pst->recipientCount(item)) << "item " << item;
                EXPECT_FALSE(m.props.empty());
            }
            if (depth < 50)
                for (auto sub : pst->subfolders(folder)) walk(sub, depth + 1);
        };
        walk(pst->rootFolder(), 0);
        for (auto& w : pst->takeWarnings()) ADD_FAILURE() << w;
    }
}

}  // namespace
}  // namespace corvalis::pst
