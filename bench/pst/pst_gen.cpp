// Writes a Unicode PST of N messages straight to disk for scale benchmarks:
//
//   pst-gen N FILE [--per-folder K] [--body CHARS] [--attachment BYTES]
//
// Memory does not depend on N: blocks go to the file as they are made and the
// node and block B-trees are built bottom-up while streaming, one partial page
// a level ([MS-PST] 2.2.2.7.7). The messages sit in folders of at most K
// (default 1,000, the most whose contents-table row index fits one heap
// block) under "Top of Personal Folders" / "Group NNN" (at most 50 folders a
// group). Folders carry their content count, unread count, subfolder flag and
// container class, and their hierarchy and contents tables a row index, so
// independent readers list and export them like any store. Each message has a
// subject, a plain-text body of CHARS characters (default 1,500), two
// recipients and one attachment of BYTES bytes (default 2,000; larger ones go
// to a subnode data tree). Blocks use NDB_CRYPT_PERMUTE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pst/pst_builder.h"

using namespace corvalis;
using namespace corvalis::pst;
using namespace corvalis::pst::testing;

namespace {

// Largest payload of a single block. addBlock rejects anything bigger, and addDataTree splits at
// this size by default.
constexpr std::size_t kMaxBlockData = 8176;  // [MS-PST] 2.2.2.8: 8192 minus the trailer
// A property value longer than this is stored in a subnode. It bounds --body and decides where
// attachment data goes.
constexpr std::size_t kMaxHeapValue = 3580;  // [MS-PST] 2.3.3.2: larger values go to subnodes
// Every B-tree page is 512 bytes and starts on a 512-byte boundary.
constexpr std::size_t kPageSize = 512;
// Entry capacity per page is 488 divided by the entry size: 20 for 24-byte entries and 15 for the
// 32-byte NBT leaf entries.
constexpr std::size_t kPageArea = 488;  // BTPAGE rgentries of a Unicode page
// Blocks start at this offset. The constructor zero-fills everything before it, and finish writes
// the header over the start of that area.
constexpr std::uint64_t kFirstByte = 0x4400;

// Exits with status 1 and leaves any partly written output file behind.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "pst-gen: %s\n", what.c_str());
    std::exit(1);
}

// Writes the file strictly front to back and tracks the offset in pos_. Each block and node is
// appended or recorded, and its entry is fed to the block or node B-tree, which writes full pages
// as it goes. All addBlock and addNode calls must come before finish, which writes the remaining
// pages and then the header at offset 0.
class StreamWriter {
  public:
    explicit StreamWriter(const char* path) : f_(std::fopen(path, "wb")) {
        if (!f_) die(std::string("cannot create ") + path + ": " + std::strerror(errno));
        // A 1 MiB stdio buffer batches the many small block writes.
        std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
        pad(kFirstByte);
    }

    // A data block (permute-encoded) or an internal block (XBLOCK, SLBLOCK).
    std::uint64_t addBlock(const Bytes& data, bool internal = false) {
        if (data.size() > kMaxBlockData) die("block of " + std::to_string(data.size()) + " bytes");
        // Block ids start at 0x104 and step by 4. Internal blocks also set bit 0x2; for example,
        // the first internal block after one data block is 0x108|2 = 0x10A. Because ids only
        // increase, BBT keys arrive already sorted, which the BTree requires.
        nextBid_ += 4;
        const std::uint64_t bid = nextBid_ | (internal ? 2 : 0);
        Bytes blk = data;
        // Only data blocks are permute-encoded; XBLOCK and SLBLOCK bytes are stored as they are.
        if (!internal) encodePermute(blk);
        // The data plus its 16-byte trailer is rounded up to 64 bytes. For example, 100 bytes of
        // data take 128 bytes on disk, with the trailer at offset 112.
        const std::size_t total = (data.size() + 16 + 63) / 64 * 64;
        blk.resize(total, 0);
        // [MS-PST] 2.2.2.8.1 BLOCKTRAILER.
        const std::size_t t = total - 16;
        put16(blk, t, std::uint16_t(data.size()));
        // pos_ is the block's own offset here, because the block is written just below with
        // nothing in between.
        put16(blk, t + 2, computeSig(pos_, bid));
        // The CRC covers only the data bytes, after encoding, not the padding.
        put32(blk, t + 4, corvalis::crc32(std::span(blk).first(data.size())));
        put64(blk, t + 8, bid);
        // [MS-PST] 2.2.2.7.7.3 BBTENTRY: BREF, cb, cRef, dwPadding.
        Bytes e;
        app64(e, bid);
        app64(e, pos_);
        app16(e, std::uint16_t(data.size()));
        app16(e, 2);
        app32(e, 0);
        write(blk);
        bbt_.add(*this, bid, e);
        return bid;
    }
    // A data tree: one block, or an XBLOCK over blocks of at most `chunk` bytes.
    std::uint64_t addDataTree(const Bytes& data, std::size_t chunk = kMaxBlockData) {
        if (data.size() <= chunk) return addBlock(data);
        Bytes x{0x01, 0x01};
        app16(x, std::uint16_t((data.size() + chunk - 1) / chunk));
        app32(x, std::uint32_t(data.size()));
        for (std::size_t o = 0; o < data.size(); o += chunk)
            app64(x, addBlock(Bytes(data.begin() + o,
                                    data.begin() + std::min(data.size(), o + chunk))));
        return addBlock(x, true);
    }
    std::uint64_t addSubnodes(std::vector<SlEntry> entries) {
        // Entries are sorted by nid, so callers may list them in any order. At 24 bytes per entry
        // after an 8-byte header, one block holds at most 340 entries.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.nid < b.nid; });
        Bytes b{0x02, 0x00};
        app16(b, std::uint16_t(entries.size()));
        app32(b, 0);
        for (auto& e : entries) {
            app64(b, e.nid);
            app64(b, e.bidData);
            app64(b, e.bidSub);
        }
        return addBlock(b, true);
    }
    // Nodes must come in increasing NID order.
    void addNode(std::uint32_t nid, std::uint64_t bidData, std::uint64_t bidSub,
                 std::uint32_t parent) {
        // [MS-PST] 2.2.2.7.7.4 NBTENTRY.
        Bytes e;
        app64(e, nid);
        app64(e, bidData);
        app64(e, bidSub);
        app32(e, parent);
        app32(e, 0);
        // The BTree never sorts, so a nid lower than one already added would corrupt the node
        // B-tree.
        nbt_.add(*this, nid, e);
    }

    void finish() {
        // The NBT pages are written first, then the BBT pages. Pages use their own id counter, so
        // writing them adds no BBT entries.
        const auto nbt = nbt_.finish(*this);
        const auto bbt = bbt_.finish(*this);
        // The end of the file after the last B-tree page.
        const std::uint64_t eof = pos_;
        const Bytes h = unicodeHeader(23, 1 /* NDB_CRYPT_PERMUTE */, eof, nbt, bbt, pageBid_ + 4,
                                      nextBid_ + 4);
        // The seek back to offset 0 lands on the zero padding reserved by the constructor.
        if (std::fseek(f_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), f_) != h.size() ||
            std::fclose(f_) != 0)
            die(std::string("cannot write: ") + std::strerror(errno));
        f_ = nullptr;
    }

  private:
    // One B-tree built while streaming: entries arrive in key order; a full
    // page is written at once and named in the level above.
    class BTree {
      public:
        // ptype is written in the page trailer. cbLeaf is the leaf entry size; higher levels
        // always use 24-byte BTENTRYs.
        BTree(std::uint8_t ptype, std::size_t cbLeaf) : ptype_(ptype), cbLeaf_(cbLeaf) {}
        void add(StreamWriter& w, std::uint64_t key, const Bytes& e) { add(w, 0, key, e); }
        // Writes the partial pages, lowest level first; returns the root page's {bid, ib}.
        std::pair<std::uint64_t, std::uint64_t> finish(StreamWriter& w) {
            // Walks up from the leaves and flushes each level that has leftover entries, which
            // pushes one more entry into the level above. It stops at the top level that never
            // filled a page and writes its entries as the root. For example, 30 BBT entries give
            // one full leaf, then a flush of the other 10 leaves, and finally a level-1 root with
            // 2 entries. With 20 or fewer entries the single leaf is the root, and an empty tree
            // gives an empty leaf root.
            for (std::size_t level = 0;; ++level) {
                Level& l = levels_[level];
                if (level + 1 == levels_.size() && l.pages == 0)
                    return w.writePage(ptype_, int(level), cb(level), l.entries);
                // A level that was emptied by an exact full-page flush is skipped; the level above
                // it already exists because of that flush.
                if (!l.entries.empty()) flush(w, level);
            }
        }

      private:
        // The entries waiting for the level's next page, the key of the first of them (which names
        // that page in the parent), and how many pages the level has written.
        struct Level {
            std::vector<Bytes> entries;
            std::uint64_t firstKey = 0;
            std::size_t pages = 0;
        };
        std::size_t cb(std::size_t level) const { return level == 0 ? cbLeaf_ : 24; }
        void add(StreamWriter& w, std::size_t level, std::uint64_t key, const Bytes& e) {
            if (levels_.size() <= level) levels_.resize(level + 1);
            Level& l = levels_[level];
            if (l.entries.empty()) l.firstKey = key;
            l.entries.push_back(e);
            // A page is written as soon as it holds its capacity: 20 entries of 24 bytes or 15 of
            // 32.
            if (l.entries.size() == kPageArea / cb(level)) flush(w, level);
        }
        // Writes the level's page and names it in the level above.
        void flush(StreamWriter& w, std::size_t level) {
            const auto ref = w.writePage(ptype_, int(level), cb(level), levels_[level].entries);
            const std::uint64_t key = levels_[level].firstKey;
            levels_[level].entries.clear();
            ++levels_[level].pages;
            // [MS-PST] 2.2.2.7.7.2 BTENTRY: btkey, BREF.
            Bytes e;
            app64(e, key);
            app64(e, ref.first);
            app64(e, ref.second);
            // Adding to the level above can fill and flush that level too, so the tree grows
            // upward one level at a time as needed.
            add(w, level + 1, key, e);
        }

        std::uint8_t ptype_;
        std::size_t cbLeaf_;
        // The tree starts with only the leaf level; add and flush create higher levels on demand.
        std::vector<Level> levels_{1};
    };

    // [MS-PST] 2.2.2.7.7.1 BTPAGE with its 2.2.2.7.1 PAGETRAILER, 512-aligned.
    std::pair<std::uint64_t, std::uint64_t> writePage(std::uint8_t ptype, int level,
                                                      std::size_t cbEnt,
                                                      const std::vector<Bytes>& ents) {
        // Zero-pads from the end of the last block up to the next 512-byte boundary.
        pad((pos_ + kPageSize - 1) / kPageSize * kPageSize);
        Bytes p(kPageSize, 0);
        std::size_t o = 0;
        for (auto& e : ents) {
            std::copy(e.begin(), e.end(), p.begin() + o);
            o += cbEnt;
        }
        // After the entries come the entry count, the maximum entry count, the entry size and the
        // level, at bytes 488 to 491.
        p[kPageArea] = std::uint8_t(ents.size());
        p[kPageArea + 1] = std::uint8_t(kPageArea / cbEnt);
        p[kPageArea + 2] = std::uint8_t(cbEnt);
        p[kPageArea + 3] = std::uint8_t(level);
        const std::size_t t = kPageSize - 16;
        // The page type is stored twice in the trailer.
        p[t] = p[t + 1] = ptype;
        // Page ids start at 0x100004 and step by 4, on a counter separate from block ids.
        pageBid_ += 4;
        const std::uint64_t ib = pos_;
        put16(p, t + 2, computeSig(ib, pageBid_));
        // The CRC covers everything before the 16-byte trailer.
        put32(p, t + 4, corvalis::crc32(std::span(p).first(t)));
        put64(p, t + 8, pageBid_);
        write(p);
        return {pageBid_, ib};
    }

    void write(const Bytes& b) {
        if (std::fwrite(b.data(), 1, b.size(), f_) != b.size())
            die(std::string("cannot write: ") + std::strerror(errno));
        pos_ += b.size();
    }
    void pad(std::uint64_t to) {
        if (to > pos_) write(Bytes(to - pos_, 0));
    }

    std::FILE* f_;
    std::uint64_t pos_ = 0;
    std::uint64_t nextBid_ = 0x100;
    std::uint64_t pageBid_ = 0x100000;
    BTree nbt_{0x81, 32};
    BTree bbt_{0x80, 24};
};

// Widens each char to one UTF-16 unit, so only ASCII text converts correctly; every caller here
// passes ASCII.
Bytes uni(const std::string& s) {
    return utf16(std::u16string(s.begin(), s.end()));
}

// Shape of the generated store: message count, messages per folder, body length and attachment
// size. It derives the number of folders and groups and the NID indexes of every node from these.
struct Layout {
    std::uint64_t messages = 0;
    std::uint64_t perFolder = 1000;
    std::size_t bodyChars = 1500;
    std::size_t attachmentBytes = 2000;
    static constexpr std::uint64_t kGroupSize = 50;
    // There is at least one folder even for 0 messages. For example, 2500 messages with 1000 per
    // folder give 3 folders in 1 group.
    std::uint64_t folders() const { return std::max<std::uint64_t>(1, (messages + perFolder - 1) / perFolder); }
    std::uint64_t groups() const { return (folders() + kGroupSize - 1) / kGroupSize; }
    std::uint64_t inFolder(std::uint64_t f) const {
        // For 2500 messages, folder 2 holds min(1000, 2500-2000) = 500. The inner min keeps
        // folders past the end at 0 instead of wrapping the unsigned subtraction.
        return std::min(perFolder, messages - std::min(messages, f * perFolder));
    }
    // NID indexes ([MS-PST] 2.2.2.1): the IPM subtree, the groups, the
    // folders, then the messages, so nodes are written in NID order.
    static constexpr std::uint32_t kIpmIndex = 0x401;
    std::uint32_t groupIndex(std::uint64_t g) const { return std::uint32_t(kIpmIndex + 1 + g); }
    std::uint32_t folderIndex(std::uint64_t f) const {
        return std::uint32_t(kIpmIndex + 1 + groups() + f);
    }
    std::uint32_t messageIndex(std::uint64_t f, std::uint64_t i) const {
        // Messages start right after the last folder index, at perFolder slots per folder. With 1
        // group and 3 folders, folders take 0x403 to 0x405 and message i of folder f is 0x406 +
        // f*1000 + i. The largest allowed store stays far below the 27 bits an index can use.
        return std::uint32_t(folderIndex(folders()) + f * perFolder + i);
    }
    // Messages 0, 3, 6 and so on within a folder are unread.
    static bool unread(std::uint64_t i) { return i % 3 == 0; }
    std::uint64_t unreadIn(std::uint64_t f) const {
        std::uint64_t n = 0;
        // For example, a folder of 500 messages has 167 unread ones (0 through 498 in steps of 3).
        for (std::uint64_t i = 0; i < inFolder(f); ++i) n += unread(i);
        return n;
    }
};

// For example, nid(0x401, 0x02) is 0x8022. Nodes that share an index order by type, so a folder's
// PC and its tables (0x02, 0x0D, 0x0E, 0x0F) stay in increasing order.
constexpr std::uint32_t nid(std::uint32_t index, std::uint32_t type) {
    return (index << 5) | type;
}

// Fixed 16-byte store identifier, written to the store node and inside the IPM entry id.
const Bytes kStoreUid{0x43, 0x6F, 0x72, 0x76, 0x61, 0x6C, 0x69, 0x73,
                      0x20, 0x70, 0x73, 0x74, 0x2D, 0x67, 0x65, 0x6E};

// A folder row of a hierarchy table.
struct FolderRow {
    std::uint32_t nid;
    std::string name;
    std::uint64_t count, unread;
    bool hasSubfolders;
};

// Column tags in the same order as the six values of each hierarchy row built in writeFolder.
const std::vector<TcCol> kHierarchyCols{{0x67F20003}, {0x30010000 | mapi::PT_UNICODE},
                                        {0x36020003}, {0x36030003},
                                        {0x360A000B}, {0x36130000 | mapi::PT_UNICODE}};
// Row id and row version first, at offsets 0 and 4 as readers expect.
const std::vector<TcCol> kContentsCols{{0x67F20003}, {0x67F30003}, {0x0E070003}};

// A folder: its property context, hierarchy, contents and associated contents
// tables ([MS-PST] 2.4.4).
void writeFolder(StreamWriter& w, std::uint32_t index, std::uint32_t parent,
                 const std::string& name, const std::vector<FolderRow>& subfolders,
                 const std::vector<TcRow>& contents) {
    using namespace mapi;
    std::uint64_t unread = 0;
    // A message is unread when bit 0 of the third contents column is clear: 0x12 is unread and
    // 0x13 is read. This matches Layout::unread, so the folder's unread property agrees with its
    // rows and its parent's row.
    for (const auto& r : contents) unread += (ByteReader(*r[2]).u32(0) & 1) == 0;
    const std::uint32_t self = nid(index, 0x02);
    w.addNode(self,
              w.addBlock(makePc({{pid::DisplayName, PT_UNICODE, uni(name)},
                                 {0x3602, PT_LONG, u32le(std::uint32_t(contents.size()))},
                                 {0x3603, PT_LONG, u32le(std::uint32_t(unread))},
                                 {0x360A, PT_BOOLEAN, {std::uint8_t(subfolders.empty() ? 0 : 1)}},
                                 {0x3613, PT_UNICODE, uni("IPF.Note")}})),
              0, parent);
    std::vector<TcRow> rows;
    for (const auto& s : subfolders)
        rows.push_back({u32le(s.nid), uni(s.name), u32le(std::uint32_t(s.count)),
                        u32le(std::uint32_t(s.unread)), Bytes{std::uint8_t(s.hasSubfolders)},
                        uni("IPF.Note")});
    w.addNode(nid(index, 0x0D), w.addBlock(makeTc(kHierarchyCols, rows)), 0, 0);
    // The contents table keeps its row matrix in a subnode; rows are not split
    // across blocks ([MS-PST] 2.3.4.4).
    constexpr std::uint32_t rowsNid = 0x3F;
    Bytes matrix;
    // makeTc receives a subnode id only when rows exist, and then returns the rows in matrix
    // instead of placing them in the table block.
    const Bytes tc = makeTc(kContentsCols, contents,
                            contents.empty() ? std::nullopt : std::optional<std::uint32_t>(rowsNid),
                            &matrix);
    std::uint64_t sub = 0;
    if (!contents.empty()) {
        const std::size_t rowSize = matrix.size() / contents.size();
        // The chunk is the largest multiple of the row size that fits in one block. For example, a
        // 20-byte row gives chunks of 8160 bytes, 408 rows each.
        sub = w.addSubnodes({{rowsNid, w.addDataTree(matrix, kMaxBlockData / rowSize * rowSize)}});
    }
    w.addNode(nid(index, 0x0E), w.addBlock(tc), sub, 0);
    // The associated contents table always has no rows.
    w.addNode(nid(index, 0x0F), w.addBlock(makeTc(kContentsCols, {})), 0, 0);
}

std::uint64_t deliveryTime(std::uint64_t n) {
    // 2020-01-01 plus a minute a message.
    return 132223104000000000ull + n * 600000000ull;
}

void writeMessage(StreamWriter& w, const Layout& L, std::uint32_t self, std::uint32_t folder,
                  std::uint64_t n, const Bytes& body, const Bytes& payload) {
    using namespace mapi;
    // n % perFolder is the message's position i in its folder, because n is f*perFolder + i. Its
    // read state therefore matches the contents row and the folder's unread count.
    const bool read = !Layout::unread(n % L.perFolder);
    const std::vector<TcCol> rcpCols{{0x67F20003},
                                     {0x30010000 | PT_UNICODE},
                                     {0x30020000 | PT_UNICODE},
                                     {0x30030000 | PT_UNICODE},
                                     {0x0C150003}};
    const std::uint64_t rcp = w.addBlock(
        makeTc(rcpCols, {{u32le(0), uni("Alice Example"), uni("SMTP"), uni("alice@example.com"),
                          u32le(1)},
                         {u32le(1), uni("Bob Example"), uni("SMTP"), uni("bob@example.com"),
                          u32le(2)}}));
    // These subnode ids are local to each message, so every message reuses the same ones.
    constexpr std::uint32_t attNid = 0x8025, attDataNid = 0x7F;
    std::vector<PcProp> attProps{{pid::AttachMethod, PT_LONG, u32le(ATTACH_BY_VALUE)},
                                 {pid::AttachLongFilename, PT_UNICODE, uni("data.bin")},
                                 {pid::AttachFilename, PT_UNICODE, uni("data.bin")},
                                 {pid::AttachSize, PT_LONG, u32le(std::uint32_t(payload.size()))}};
    std::uint64_t attSub = 0;
    // A payload over 3580 bytes becomes its own subnode data tree, and the property carries an
    // empty value plus that subnode id. The default of 2000 bytes stays inline in the attachment's
    // heap.
    if (payload.size() > kMaxHeapValue) {
        attSub = w.addSubnodes({{attDataNid, w.addDataTree(payload)}});
        attProps.push_back({pid::AttachDataBinary, PT_BINARY, {}, attDataNid});
    } else {
        attProps.push_back({pid::AttachDataBinary, PT_BINARY, payload});
    }
    const std::uint64_t att = w.addBlock(makePc(attProps));
    // One row, whose first column is the attachment's subnode id.
    const std::uint64_t attTable = w.addBlock(makeTc(
        {{0x67F20003}, {0x37070000 | PT_UNICODE}, {0x37050003}},
        {{u32le(attNid), uni("data.bin"), u32le(ATTACH_BY_VALUE)}}));
    const std::string subject = "Message " + std::to_string(n + 1);
    const std::uint64_t pc = w.addBlock(makePc({
        {pid::Subject, PT_UNICODE, uni(subject)},
        {pid::ConversationTopic, PT_UNICODE, uni(subject)},
        {pid::MessageClass, PT_UNICODE, uni("IPM.Note")},
        {0x1000, PT_UNICODE, body},
        {0x0C1A, PT_UNICODE, uni("Carol Sender")},
        {0x0C1F, PT_UNICODE, uni("carol@example.com")},
        {0x0C1E, PT_UNICODE, uni("SMTP")},
        {0x0E04, PT_UNICODE, uni("Alice Example")},
        {0x0E03, PT_UNICODE, uni("Bob Example")},
        {pid::MessageDeliveryTime, PT_SYSTIME, u64le(deliveryTime(n))},
        {pid::ClientSubmitTime, PT_SYSTIME, u64le(deliveryTime(n) - 600000000ull)},
        {pid::MessageFlags, PT_LONG, u32le(read ? 0x13 : 0x12)},  // has attachments, unsent off
        {pid::MessageSize, PT_LONG, u32le(std::uint32_t(body.size() + payload.size()))},
        {0x0017, PT_LONG, u32le(1)},  // importance: normal
    }));
    // The message's subnodes are its attachment table, its recipient table and the attachment's
    // property context. The attachment's own subnodes hang under the last, and exist only when the
    // payload was split out.
    const std::uint64_t subs = w.addSubnodes({{0x671, attTable}, {0x692, rcp}, {attNid, att, attSub}});
    w.addNode(self, pc, subs, folder);
}

}  // namespace

// Options may appear anywhere. The first plain argument is N, the second is FILE, and a third is a
// usage error.
int main(int argc, char** argv) {
    Layout L;
    const char* path = nullptr;
    bool haveN = false;
    auto number = [&](const char* s) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(s, &end, 10);
        // Rejects an empty argument or one with trailing characters, so "10k" fails rather than
        // parsing as 10.
        if (!*s || *end) die(std::string("not a number: ") + s);
        return std::uint64_t(v);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given as the last argument, without a value, is taken as a positional
        // argument.
        if ((a == "--per-folder" || a == "--body" || a == "--attachment") && i + 1 < argc) {
            const std::uint64_t v = number(argv[++i]);
            if (a == "--per-folder") L.perFolder = v;
            if (a == "--body") L.bodyChars = v;
            if (a == "--attachment") L.attachmentBytes = v;
        } else if (!haveN) {
            L.messages = number(argv[i]);
            haveN = true;
        } else if (!path) {
            path = argv[i];
        } else {
            die("usage: pst-gen N FILE [--per-folder K] [--body CHARS] [--attachment BYTES]");
        }
    }
    if (!path) die("usage: pst-gen N FILE [--per-folder K] [--body CHARS] [--attachment BYTES]");
    if (L.perFolder < 1 || L.perFolder > 1000) die("--per-folder must be 1 to 1000");
    // The UTF-16 body must fit one heap value: 1790 characters times 2 bytes is 3580.
    if (L.bodyChars * 2 > kMaxHeapValue) die("--body must be at most 1790 characters");
    // With 1000 per folder the limit is 50 groups of 50 folders of 1000, which is 2,500,000
    // messages.
    if (L.groups() > Layout::kGroupSize)
        die("at most " + std::to_string(Layout::kGroupSize * Layout::kGroupSize * L.perFolder) +
            " messages with --per-folder " + std::to_string(L.perFolder));

    // The output file is created only after every argument has been checked, so a usage error
    // never truncates an existing file.
    StreamWriter w(path);
    using namespace mapi;
    // [MS-PST] 2.4.3 message store.
    Bytes ipmEntryId(4, 0);
    // The entry id is 4 zero bytes, then the store identifier, then the NID of the IPM subtree
    // folder.
    append(ipmEntryId, kStoreUid);
    app32(ipmEntryId, nid(Layout::kIpmIndex, 0x02));
    w.addNode(0x21,
              w.addBlock(makePc({{pid::DisplayName, PT_UNICODE, uni("Generated store")},
                                 {0x0FF9, PT_BINARY, kStoreUid},
                                 {0x35E0, PT_BINARY, ipmEntryId}})),
              0, 0);
    // [MS-PST] 2.4.7 name-to-id map: one numeric name in PSETID_Common.
    Bytes guids;
    const auto common = psetidCommon();
    guids.insert(guids.end(), common.begin(), common.end());
    Bytes entries;
    app32(entries, 0x8580);                 // dwPropertyID
    app16(entries, std::uint16_t(3 << 1));  // first GUID of the stream, numeric
    app16(entries, 0);                      // property index: 0x8000
    // Node 0x61 follows 0x21, keeping the NIDs increasing.
    w.addNode(0x61,
              w.addBlock(makePc({{0x0001, PT_LONG, u32le(1)},
                                 {0x0002, PT_BINARY, guids},
                                 {0x0003, PT_BINARY, entries},
                                 {0x0004, PT_BINARY, u32le(0)}})),
              0, 0);
    const std::uint32_t ipm = nid(Layout::kIpmIndex, 0x02);
    // The root folder uses index 0x122>>5 = 9, so its PC NID is 0x122 itself, and it names itself
    // as parent. Its one hierarchy row points to the IPM subtree.
    writeFolder(w, 0x122 >> 5, 0x122, "", {{ipm, "Top of Personal Folders", 0, 0, true}}, {});

    // Group rows show zero counts because messages sit only in the leaf folders.
    std::vector<FolderRow> groups;
    for (std::uint64_t g = 0; g < L.groups(); ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "Group %03llu", static_cast<unsigned long long>(g + 1));
        groups.push_back({nid(L.groupIndex(g), 0x02), name, 0, 0, true});
    }
    writeFolder(w, Layout::kIpmIndex, 0x122, "Top of Personal Folders", groups, {});
    auto folderName = [](std::uint64_t f) {
        char name[32];
        std::snprintf(name, sizeof name, "Folder %05llu", static_cast<unsigned long long>(f + 1));
        return std::string(name);
    };
    for (std::uint64_t g = 0; g < L.groups(); ++g) {
        std::vector<FolderRow> rows;
        // Group g lists folders g*50 up to the lesser of folders() and (g+1)*50. For example, with
        // 120 folders the third group holds folders 100 to 119.
        for (std::uint64_t f = g * Layout::kGroupSize;
             f < std::min(L.folders(), (g + 1) * Layout::kGroupSize); ++f)
            rows.push_back({nid(L.folderIndex(f), 0x02), folderName(f), L.inFolder(f),
                            L.unreadIn(f), false});
        // Reusing the group's name keeps its folder PC equal to its row in the IPM subtree table.
        writeFolder(w, L.groupIndex(g), ipm, groups[g].name, rows, {});
    }
    // Leaf folders come before all messages because their indexes are lower. Each contents row's
    // first value is the NID the message node gets below.
    for (std::uint64_t f = 0; f < L.folders(); ++f) {
        std::vector<TcRow> contents;
        for (std::uint64_t i = 0; i < L.inFolder(f); ++i)
            contents.push_back({u32le(nid(L.messageIndex(f, i), 0x04)), u32le(1),
                                u32le(Layout::unread(i) ? 0x12 : 0x13)});
        writeFolder(w, L.folderIndex(f), nid(L.groupIndex(f / Layout::kGroupSize), 0x02),
                    folderName(f), {}, contents);
    }
    Bytes body;
    const std::string text = "The quick brown fox jumps over the lazy dog. ";
    while (body.size() < L.bodyChars * 2) append(body, uni(text));
    body.resize(L.bodyChars * 2);
    Bytes payload(L.attachmentBytes);
    // One body and one payload are shared by every message.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = std::uint8_t(i * 31 + 7);
    // Looping folder by folder, then message by message, yields increasing NIDs. n = f*perFolder +
    // i numbers the messages without gaps, since only the last folder can be partial, and it sets
    // each subject and delivery time.
    for (std::uint64_t f = 0; f < L.folders(); ++f)
        for (std::uint64_t i = 0; i < L.inFolder(f); ++i)
            writeMessage(w, L, nid(L.messageIndex(f, i), 0x04), nid(L.folderIndex(f), 0x02),
                         f * L.perFolder + i, body, payload);
    // Must come last: without it the file has neither B-tree pages for the final entries nor a
    // header.
    w.finish();
    return 0;
}
