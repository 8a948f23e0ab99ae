#include "msg/cfb_writer.h"

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "common/thread_owned.h"

namespace corvalis::msg::cfb {

namespace {

char16_t upper(char16_t c) {
    // [MS-CFB] 2.6.4 asks for Unicode simple upper-casing; our names are
    // ASCII, and for the Latin-1 letters the simple mapping is a fixed offset.
    if (c >= u'a' && c <= u'z') return char16_t(c - 32);
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
    return c;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// Whether a name (at most 31 units) holds one of the units [MS-CFB] 2.6.1
// reserves (/ \\ : !).
bool hasReservedUnit(std::u16string_view name) {
    return std::any_of(name.begin(), name.end(), [](char16_t c) {
        return c == u'/' || c == u'\\' || c == u':' || c == u'!';
    });
}

}  // namespace

int compareNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // The names of one storage mostly share a long prefix ("__substg1.0_"):
    // it is passed four units at a time.
    std::size_t i = 0;
    for (; i + 4 <= a.size(); i += 4) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) break;
    }
    for (; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

Builder::Builder(const mapi::Guid& rootClsid, std::size_t entries) {
    Entry root;
    const std::u16string_view name = u"Root Entry";
    std::copy(name.begin(), name.end(), root.nameUnits.begin());
    root.nameSize = std::uint8_t(name.size());
    root.type = EntryType::Root;
    root.clsid = rootClsid;
    entries_.reserve(entries);
    entries_.push_back(std::move(root));
}

Builder::EntryId Builder::addEntry(EntryId parent, std::u16string_view name, EntryType type) {
    if (parent >= entries_.size() || entries_[parent].type == EntryType::Stream)
        throw Error("compound file: parent entry " + std::to_string(parent) + " is not a storage");
    if (name.empty() || name.size() > 31)
        throw Error("compound file: entry name must have 1 to 31 characters (has " +
                    std::to_string(name.size()) + ")");
    if (hasReservedUnit(name)) throw Error("compound file: entry name contains one of / \\ : !");
    // The children stay in name order: a duplicate is found by a binary
    // search, and the directory's trees need that order. Most entries come
    // in name order (a message's streams are added by ascending tag), so
    // the last child is tried first.
    const auto& kids = entries_[parent].children;
    auto at = kids.end();
    if (!kids.empty() && compareNames(entries_[kids.back()].name(), name) >= 0) {
        at = std::lower_bound(kids.begin(), kids.end(), name, [&](EntryId k, const auto& n) {
            return compareNames(entries_[k].name(), n) < 0;
        });
        if (compareNames(entries_[*at].name(), name) == 0)
            throw Error("compound file: duplicate entry name in one storage");
    }
    const auto pos = at - kids.begin();
    if (entries_.size() >= MAXREGSECT) throw Error("compound file: too many entries");
    const EntryId id = EntryId(entries_.size());
    Entry& e = entries_.emplace_back();
    std::copy(name.begin(), name.end(), e.nameUnits.begin());
    e.nameSize = std::uint8_t(name.size());
    e.type = type;
    auto& children = entries_[parent].children;
    if (children.empty()) children.reserve(16);  // a storage holds a dozen or more
    children.insert(children.begin() + pos, id);
    return id;
}

Builder::EntryId Builder::addStorage(EntryId parent, std::u16string_view name,
                                     const mapi::Guid& clsid) {
    EntryId id = addEntry(parent, name, EntryType::Storage);
    entries_[id].clsid = clsid;
    return id;
}

void Builder::addStream(EntryId parent, std::u16string_view name, std::string data) {
    EntryId id = addEntry(parent, name, EntryType::Stream);
    entries_[id].owned = std::move(data);
    entries_[id].isOwned = true;
}

void Builder::addStreamRef(EntryId parent, std::u16string_view name,
                           std::span<const std::uint8_t> data) {
    EntryId id = addEntry(parent, name, EntryType::Stream);
    entries_[id].data = data;
}

std::span<const std::uint8_t> Builder::contents(const Entry& e) const {
    if (e.isOwned) return {reinterpret_cast<const std::uint8_t*>(e.owned.data()), e.owned.size()};
    return e.data;
}

// Sector map, in file order: FAT sectors, DIFAT sectors, directory, mini FAT,
// mini stream, then every large stream in entry order.
struct Builder::Layout {
    std::uint64_t fatSectors = 0, difatSectors = 0, dirSectors = 0, miniFatSectors = 0,
                  miniStreamSectors = 0, largeSectors = 0;
    std::uint64_t miniSectors = 0;     // 64-byte sectors in the mini stream
    std::vector<std::uint32_t> start;  // per entry: first (mini) sector or ENDOFCHAIN
    // The entries of the streams in the mini stream, and of the others with
    // bytes (the large streams), each in entry order.
    std::vector<std::uint32_t> mini, large;
    std::uint64_t firstDifat() const { return fatSectors; }
    std::uint64_t firstDir() const { return fatSectors + difatSectors; }
    std::uint64_t firstMiniFat() const { return firstDir() + dirSectors; }
    std::uint64_t firstMiniStream() const { return firstMiniFat() + miniFatSectors; }
    std::uint64_t firstLarge() const { return firstMiniStream() + miniStreamSectors; }
    std::uint64_t total() const { return firstLarge() + largeSectors; }
};

Builder::Layout Builder::layout() const {
    Layout l;
    l.start.assign(entries_.size(), ENDOFCHAIN);
    l.mini.reserve(entries_.size());
    std::uint64_t large = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.type != EntryType::Stream) continue;
        std::uint64_t size = contents(e).size();
        if (size == 0) continue;
        if (size > 0xFFFFFFFFull)
            throw Error("compound file: a stream of " + std::to_string(size) +
                        " bytes exceeds what a version 3 file can hold");
        if (size < kMiniStreamCutoff) {
            l.mini.push_back(std::uint32_t(i));
            l.start[i] = std::uint32_t(l.miniSectors);
            l.miniSectors += ceilDiv(size, kMiniSectorSize);
        } else {
            l.large.push_back(std::uint32_t(i));
            l.start[i] = std::uint32_t(large);  // relative; made absolute below
            large += ceilDiv(size, kSectorSize);
        }
    }
    l.largeSectors = large;
    l.dirSectors = ceilDiv(entries_.size(), kSectorSize / 128);
    l.miniFatSectors = ceilDiv(l.miniSectors * 4, kSectorSize);
    l.miniStreamSectors = ceilDiv(l.miniSectors * kMiniSectorSize, kSectorSize);
    // The FAT covers itself and the DIFAT: grow both until they fit.
    std::uint64_t base = l.dirSectors + l.miniFatSectors + l.miniStreamSectors + large;
    std::uint64_t fat = ceilDiv(base, 128);
    for (;;) {
        std::uint64_t difat =
            fat > kHeaderDifatEntries ? ceilDiv(fat - kHeaderDifatEntries, 127) : 0;
        std::uint64_t need = ceilDiv(base + fat + difat, 128);
        if (need <= fat) {
            l.fatSectors = fat;
            l.difatSectors = difat;
            break;
        }
        fat = need;
    }
    if (l.total() >= MAXREGSECT) throw Error("compound file: too large for a version 3 file");
    for (std::uint32_t i : l.large) l.start[i] = std::uint32_t(l.start[i] + l.firstLarge());
    return l;
}

std::uint64_t Builder::fileSize() const {
    return kSectorSize * (1 + layout().total());
}

namespace {

// Colours and links of one storage's children: a balanced binary search tree
// in CFB name order. Subtree sizes differ by at most one, so every empty link
// sits on one of the two deepest levels; colouring the deepest level red when
// it is not full keeps the same number of black nodes on every path ([MS-CFB]
// 2.6.4 red-black rules).
struct TreeLinks {
    std::uint32_t left = NOSTREAM, right = NOSTREAM;
    std::uint32_t child = NOSTREAM;  // the root of this entry's own children's tree
    int depth = 0;                   // in its parent's tree
    bool red = false;
};

std::uint32_t buildTree(const std::vector<std::uint32_t>& sorted, std::size_t lo, std::size_t hi,
                        int depth, std::vector<TreeLinks>& links) {
    if (lo >= hi) return NOSTREAM;
    std::size_t mid = lo + (hi - lo) / 2;
    std::uint32_t id = sorted[mid];
    links[id].depth = depth;
    links[id].left = buildTree(sorted, lo, mid, depth + 1, links);
    links[id].right = buildTree(sorted, mid + 1, hi, depth + 1, links);
    return id;
}

}  // namespace

// Everything before the large streams (header, FAT, DIFAT, directory, mini
// FAT, mini stream) is laid out in one buffer; the large streams follow from
// their own bytes. The sink gets that buffer, then each large stream and its
// padding: few pieces, all alive until the sink's end(). The buffer is the
// thread's own and serves its next file too, so a run of files neither
// allocates nor faults in a new one each time; one larger than 1 MiB (a
// message with thousands of recipients) is let go after its file.
void Builder::write(Sink& sink) const {
    constexpr std::size_t kKept = 1 << 20;
    struct Head {
        std::unique_ptr<std::uint8_t[]> bytes;
    };
    std::unique_ptr<std::uint8_t[]>& kept = threadOwned<Head>().bytes;
    const Layout l = layout();
    const std::size_t n = headSize(l);
    std::unique_ptr<std::uint8_t[]> own;
    std::uint8_t* head;
    if (n <= kKept) {
        if (!kept) kept.reset(new std::uint8_t[kKept]);  // not zeroed: writeHead sets every byte
        head = kept.get();
    } else {
        own.reset(new std::uint8_t[n]);
        head = own.get();
    }
    writeHead(head, l);
    sink.write(head, n);
    writeLargeStreams(sink, l);
    sink.end();
}

std::size_t Builder::headSize(const Layout& l) const {
    return kSectorSize * (1 + l.firstLarge());
}

// Every byte of the head is written here, padding and unused entries
// included, so the buffer needs no zeroing first.
void Builder::writeHead(std::uint8_t* at, const Layout& l) const {
    auto sector = [&](std::uint64_t s) { return at + kSectorSize * (1 + s); };
    writeHeader(at, l);
    writeFat(sector(0), l);
    writeDifat(sector(l.firstDifat()), l);
    writeDirectory(sector(l.firstDir()), l);
    writeMiniFat(sector(l.firstMiniFat()), l);
    const std::uint8_t* end = writeMiniStream(sector(l.firstMiniStream()), l);
    if (std::size_t(end - at) != headSize(l))
        throw Error("compound file: internal layout mismatch");
}

// [MS-CFB] 2.2: a version 3 header; the first 109 FAT sectors are listed in it.
void Builder::writeHeader(std::uint8_t* out, const Layout& l) const {
    Header h;
    h.numFatSectors = std::uint32_t(l.fatSectors);
    h.firstDirectorySector = std::uint32_t(l.firstDir());
    h.firstMiniFatSector = l.miniFatSectors ? std::uint32_t(l.firstMiniFat()) : ENDOFCHAIN;
    h.numMiniFatSectors = std::uint32_t(l.miniFatSectors);
    h.firstDifatSector = l.difatSectors ? std::uint32_t(l.firstDifat()) : ENDOFCHAIN;
    h.numDifatSectors = std::uint32_t(l.difatSectors);
    h.difat.fill(FREESECT);
    for (std::size_t i = 0; i < kHeaderDifatEntries && i < l.fatSectors; ++i)
        h.difat[i] = std::uint32_t(i);
    h.write(out);
}

// [MS-CFB] 2.3: one entry per sector, rounded up to whole FAT sectors.
void Builder::writeFat(std::uint8_t* out, const Layout& l) const {
    std::fill(out, out + l.fatSectors * kSectorSize, 0xFF);  // FREESECT
    auto set = [&](std::uint64_t s, std::uint32_t next) { storeLE(out + 4 * s, next); };
    auto chain = [&](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t s = first; s < first + count; ++s)
            set(s, s + 1 < first + count ? std::uint32_t(s + 1) : ENDOFCHAIN);
    };
    for (std::uint64_t s = 0; s < l.fatSectors; ++s) set(s, FATSECT);
    for (std::uint64_t s = 0; s < l.difatSectors; ++s) set(l.firstDifat() + s, DIFSECT);
    chain(l.firstDir(), l.dirSectors);
    chain(l.firstMiniFat(), l.miniFatSectors);
    chain(l.firstMiniStream(), l.miniStreamSectors);
    for (std::uint32_t i : l.large)
        chain(l.start[i], ceilDiv(contents(entries_[i]).size(), kSectorSize));
}

// [MS-CFB] 2.5: 127 FAT sector numbers and the next DIFAT sector.
void Builder::writeDifat(std::uint8_t* out, const Layout& l) const {
    for (std::uint64_t d = 0; d < l.difatSectors; ++d) {
        std::uint8_t* at = out + d * kSectorSize;
        for (std::uint64_t j = 0; j < 127; ++j) {
            std::uint64_t fatIndex = kHeaderDifatEntries + d * 127 + j;
            storeLE(at + 4 * j, fatIndex < l.fatSectors ? std::uint32_t(fatIndex) : FREESECT);
        }
        storeLE(at + 4 * 127,
                d + 1 < l.difatSectors ? std::uint32_t(l.firstDifat() + d + 1) : ENDOFCHAIN);
    }
}

// [MS-CFB] 2.6: four entries a sector, the last sector filled with unused
// ones. Each storage's children form a balanced red-black tree in name order.
void Builder::writeDirectory(std::uint8_t* out, const Layout& l) const {
    std::vector<TreeLinks> links(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::vector<EntryId>& kids = entries_[i].children;
        if (kids.empty()) continue;
        links[i].child = buildTree(kids, 0, kids.size(), 0, links);
        int maxDepth = 0;
        for (auto k : kids) maxDepth = std::max(maxDepth, links[k].depth);
        bool full = kids.size() + 1 == (std::size_t(1) << (maxDepth + 1));
        for (auto k : kids) links[k].red = !full && links[k].depth == maxDepth;
    }
    DirEntry d;  // one record reused; the name is given to write()
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        d.type = e.type;
        d.red = links[i].red;
        d.left = links[i].left;
        d.right = links[i].right;
        d.child = links[i].child;
        d.clsid = e.clsid;
        d.start = 0;
        d.size = 0;
        if (e.type == EntryType::Root) {
            d.start = l.miniStreamSectors ? std::uint32_t(l.firstMiniStream()) : ENDOFCHAIN;
            d.size = l.miniSectors * kMiniSectorSize;
        } else if (e.type == EntryType::Stream) {
            d.start = l.start[i];
            d.size = contents(e).size();
        }
        d.write(out + DirEntry::kSize * i, e.name());
    }
    const DirEntry unused = DirEntry::unused();
    for (std::size_t i = entries_.size(); i < l.dirSectors * 4; ++i)
        unused.write(out + DirEntry::kSize * i);
}

// [MS-CFB] 2.4: the chains of the streams kept in the mini stream.
void Builder::writeMiniFat(std::uint8_t* out, const Layout& l) const {
    std::fill(out, out + l.miniFatSectors * kSectorSize, 0xFF);  // FREESECT
    for (std::uint32_t i : l.mini) {
        const std::uint64_t first = l.start[i];
        const std::uint64_t n = ceilDiv(contents(entries_[i]).size(), kMiniSectorSize);
        for (std::uint64_t k = first; k < first + n; ++k)
            storeLE(out + 4 * k, k + 1 < first + n ? std::uint32_t(k + 1) : ENDOFCHAIN);
    }
}

// The streams in mini-sector order, each padded to whole mini sectors, the
// whole to whole sectors. Gives the end of what it wrote.
std::uint8_t* Builder::writeMiniStream(std::uint8_t* out, const Layout& l) const {
    std::uint8_t* const start = out;
    for (std::uint32_t i : l.mini) {
        auto c = contents(entries_[i]);
        std::memcpy(out, c.data(), c.size());
        out += c.size();
        if (c.size() % kMiniSectorSize) {
            const std::size_t pad = kMiniSectorSize - c.size() % kMiniSectorSize;
            std::memset(out, 0, pad);
            out += pad;
        }
    }
    if ((out - start) % kSectorSize) {
        const std::size_t pad = kSectorSize - (out - start) % kSectorSize;
        std::memset(out, 0, pad);
        out += pad;
    }
    return out;
}

void Builder::writeLargeStreams(Sink& sink, const Layout& l) const {
    static const std::uint8_t zeros[kSectorSize] = {};
    for (std::uint32_t i : l.large) {
        auto c = contents(entries_[i]);
        sink.write(c.data(), c.size());
        if (c.size() % kSectorSize) sink.write(zeros, kSectorSize - c.size() % kSectorSize);
    }
}

// The head, then the large streams appended after it: the file is made in
// the string that is returned, with no copy of the whole.
std::string Builder::toString() const {
    const Layout l = layout();
    StringSink s;
    s.out.reserve(kSectorSize * (1 + l.total()));
    s.out.resize(headSize(l));
    writeHead(reinterpret_cast<std::uint8_t*>(s.out.data()), l);
    writeLargeStreams(s, l);
    return std::move(s.out);
}

}  // namespace corvalis::msg::cfb
