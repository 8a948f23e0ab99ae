/*
 * Parses a compound file held in memory and answers lookups on it. The constructor runs parse,
 * which checks the header, gathers the FAT sector numbers from the header's DIFAT entries and the
 * DIFAT chain, and expands them into fat_. It then reads the directory chain into dir_, and the
 * mini FAT and the root entry's mini stream. After construction, children, find, findPath,
 * readStream and checkTrees only read that state. sector and chain turn out-of-range numbers and
 * runaway chains into an Error.
 */
#include "msg/cfb_reader.h"

#include <algorithm>
#include <functional>
#include <set>

#include "common/byte_reader.h"

namespace corvalis::msg::cfb {

namespace {
[[noreturn]] void fail(const std::string& what) {
    throw Error("compound file: " + what);
}
}  // namespace

// parse runs inside the try so that a ByteReader read past the end (OutOfBounds) reaches the
// caller as a cfb Error with the same prefix as fail's.
Reader::Reader(std::span<const std::uint8_t> file) : file_(file) {
    try {
        parse();
    } catch (const OutOfBounds& e) {
        fail(std::string("truncated structure: ") + e.what());
    }
}

void Reader::parse() {
    std::span<const std::uint8_t> file = file_;
    ByteReader r(file);
    if (file.size() < Header::kSize) fail("shorter than its 512-byte header");
    const Header h = Header::read(r);
    if (!h.signatureOk) fail("bad signature");
    major_ = h.majorVersion;
    const std::uint16_t shift = h.sectorShift;
    // Only two pairs are accepted: version 3 with 512-byte sectors (shift 9) and version 4 with
    // 4096-byte sectors (shift 12).
    if (!((major_ == 3 && shift == 9) || (major_ == 4 && shift == 12)))
        fail("unsupported version " + std::to_string(major_) + " with sector shift " +
             std::to_string(shift));
    if (h.byteOrder != Header::kByteOrder) fail("bad byte order mark");
    if (h.miniSectorShift != 6) fail("mini sector shift is not 6");
    sectorSize_ = std::size_t(1) << shift;
    numFat_ = h.numFatSectors;
    const std::uint32_t firstDir = h.firstDirectorySector;
    miniCutoff_ = h.miniStreamCutoff;
    const std::uint32_t firstMiniFat = h.firstMiniFatSector;
    const std::uint32_t numMiniFat = h.numMiniFatSectors;
    const std::uint32_t firstDifat = h.firstDifatSector;
    numDifat_ = h.numDifatSectors;
    // Rounds up so a partial last sector counts: 512 + 700 bytes with 512-byte sectors gives (700
    // + 511) / 512 = 2. This caps the FAT count and the directory, mini FAT and mini stream chain
    // lengths.
    const std::uint64_t sectorsInFile =
        (file.size() - Header::kSize + sectorSize_ - 1) / sectorSize_;
    if (numFat_ > sectorsInFile)
        fail("FAT sector count " + std::to_string(numFat_) + " exceeds the file");

    // DIFAT: 109 entries in the header, then the DIFAT sector chain.
    std::vector<std::uint32_t> fatSectors;
    // Header entries are taken only until numFat_ are collected, so trailing unused entries are
    // left out.
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < numFat_; ++i)
        fatSectors.push_back(h.difat[i]);
    // seen makes a DIFAT chain that revisits a sector fail instead of cycling until the count runs
    // out.
    std::set<std::uint32_t> seen;
    std::uint32_t d = firstDifat;
    for (std::uint32_t k = 0; k < numDifat_ && fatSectors.size() < numFat_; ++k) {
        if (d > MAXREGSECT || !seen.insert(d).second)
            fail("broken DIFAT chain at sector " + std::to_string(d));
        ByteReader s(sector(d));
        // The last 4 bytes of each DIFAT sector hold the next DIFAT sector, leaving 127 entries in
        // a 512-byte sector and 1023 in a 4096-byte one.
        std::size_t per = sectorSize_ / 4 - 1;
        for (std::size_t j = 0; j < per && fatSectors.size() < numFat_; ++j)
            fatSectors.push_back(s.u32(4 * j));
        d = s.u32(4 * per);
    }
    if (fatSectors.size() != numFat_) fail("DIFAT lists fewer FAT sectors than the header says");
    // Each FAT sector adds sectorSize_ / 4 entries in order, so a sector number indexes fat_
    // directly: two 512-byte FAT sectors give entries for sectors 0 to 255.
    for (std::uint32_t f : fatSectors) {
        ByteReader s(sector(f));
        for (std::size_t j = 0; j < sectorSize_ / 4; ++j) fat_.push_back(s.u32(4 * j));
    }
    // Directory.
    for (std::uint32_t ds : chain(firstDir, fat_, sectorsInFile)) {
        ByteReader s(sector(ds));
        // dir_.size() before each push is the new entry's index, which read puts in its error
        // messages.
        for (std::size_t off = 0; off + DirEntry::kSize <= sectorSize_; off += DirEntry::kSize)
            dir_.push_back(DirEntry::read(s, off, dir_.size(), major_));
    }
    if (dir_.empty() || dir_[0].type != EntryType::Root) fail("no root entry");
    // Links are range-checked here because checkTrees indexes dir_ by them without its own check.
    for (std::size_t i = 0; i < dir_.size(); ++i) {
        const DirEntry& e = dir_[i];
        for (std::uint32_t link : {e.left, e.right, e.child})
            if (link != NOSTREAM && link >= dir_.size())
                fail("directory entry " + std::to_string(i) + " links to missing entry " +
                     std::to_string(link));
    }
    // Mini FAT and mini stream.
    if (numMiniFat) {
        // The mini FAT is itself stored in regular sectors; each of its entries links 64-byte mini
        // sectors.
        for (std::uint32_t ms : chain(firstMiniFat, fat_, sectorsInFile)) {
            ByteReader s(sector(ms));
            for (std::size_t j = 0; j < sectorSize_ / 4; ++j) miniFat_.push_back(s.u32(4 * j));
        }
    }
    // The root entry's start and size locate the mini stream in regular sectors; the last sector's
    // excess is cut off.
    if (dir_[0].size) {
        for (std::uint32_t s : chain(dir_[0].start, fat_, sectorsInFile)) {
            auto b = sector(s);
            miniStream_.append(reinterpret_cast<const char*>(b.data()), b.size());
        }
        if (miniStream_.size() < dir_[0].size) fail("mini stream shorter than the root entry says");
        miniStream_.resize(dir_[0].size);
    }
}

std::span<const std::uint8_t> Reader::sector(std::uint32_t n) const {
    // Sector 0 follows the header; a 4096-byte-sector file pads the header to a sector.
    std::uint64_t off = Header::kSize + std::uint64_t(n) * sectorSize_;
    // With 4096-byte sectors the header occupies all of sector slot 0: sector 3 starts at 4 * 4096
    // = 16384, whereas with 512-byte sectors it starts at 512 + 3 * 512 = 2048.
    if (sectorSize_ > Header::kSize) off = std::uint64_t(n + 1) * sectorSize_;
    // The MAXREGSECT test rejects the special values even where the offset arithmetic would land
    // inside the file.
    if (n > MAXREGSECT || off + sectorSize_ > file_.size())
        fail("sector " + std::to_string(n) + " is beyond the end of the file");
    return file_.subspan(off, sectorSize_);
}

// Follows table from first until ENDOFCHAIN. Once the list outgrows limit or the table's size the
// chain is taken as a loop, so a cycle ends in an Error rather than spinning.
std::vector<std::uint32_t> Reader::chain(std::uint32_t first,
                                         const std::vector<std::uint32_t>& table,
                                         std::uint64_t limit) const {
    std::vector<std::uint32_t> out;
    std::uint32_t s = first;
    while (s != ENDOFCHAIN) {
        if (s >= table.size() || s > MAXREGSECT)
            fail("chain runs to invalid sector " + std::to_string(s));
        if (out.size() > limit || out.size() > table.size())
            fail("chain starting at sector " + std::to_string(first) + " loops");
        out.push_back(s);
        s = table[s];
    }
    return out;
}

// An in-order walk (left, node, right) of the sibling tree yields the children in the tree's name
// order. It returns empty for an out-of-range storage or one without children.
std::vector<std::uint32_t> Reader::children(std::uint32_t storage) const {
    std::vector<std::uint32_t> out;
    if (storage >= dir_.size()) return out;
    std::set<std::uint32_t> visited;
    std::function<void(std::uint32_t)> walk = [&](std::uint32_t n) {
        if (n == NOSTREAM) return;
        if (n >= dir_.size() || !visited.insert(n).second)
            fail("sibling tree loops at entry " + std::to_string(n));
        walk(dir_[n].left);
        out.push_back(n);
        walk(dir_[n].right);
    };
    walk(dir_[storage].child);
    return out;
}

std::uint32_t Reader::find(std::uint32_t storage, std::u16string_view name) const {
    for (std::uint32_t c : children(storage))
        if (compareNames(dir_[c].name, name) == 0) return c;
    return NOSTREAM;
}

// Starts at the root (entry 0) and looks each part up in the storage found so far: "a/b" is
// find(0, u"a"), then "b" within that. Each byte of a part becomes one UTF-16 unit.
std::uint32_t Reader::findPath(std::string_view path) const {
    std::uint32_t cur = 0;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        std::u16string name(part.begin(), part.end());
        cur = find(cur, name);
        if (cur == NOSTREAM) return NOSTREAM;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return cur;
}

std::string Reader::readStream(std::uint32_t entry) const {
    if (entry >= dir_.size() || dir_[entry].type != EntryType::Stream)
        fail("entry " + std::to_string(entry) + " is not a stream");
    const DirEntry& e = dir_[entry];
    std::string out;
    if (e.size == 0) return out;
    // Streams under the cutoff live in the mini stream: mini sector s sits at byte s * 64, so
    // sector 5 starts at 320.
    if (e.size < miniCutoff_) {
        for (std::uint32_t s : chain(e.start, miniFat_, miniFat_.size())) {
            std::uint64_t off = std::uint64_t(s) * kMiniSectorSize;
            if (off + kMiniSectorSize > miniStream_.size())
                fail("mini sector " + std::to_string(s) + " beyond the mini stream");
            out.append(miniStream_, off, kMiniSectorSize);
        }
    } else {
        for (std::uint32_t s : chain(e.start, fat_, fat_.size())) {
            auto b = sector(s);
            out.append(reinterpret_cast<const char*>(b.data()), b.size());
            // Appending stops once the size is reached, so sectors past it add nothing.
            if (out.size() >= e.size) break;
        }
    }
    if (out.size() < e.size)
        fail("stream entry " + std::to_string(entry) + " is shorter than its size");
    // Cuts the padding of the last (mini) sector.
    out.resize(e.size);
    return out;
}

// Stops at the first problem found, since the loop condition tests problem. Each walk passes down
// the names of the bounding ancestors as lo and hi, so order is checked against the whole subtree,
// not just the parent.
std::string Reader::checkTrees() const {
    std::string problem;
    for (std::uint32_t st = 0; st < dir_.size() && problem.empty(); ++st) {
        if (dir_[st].type != EntryType::Root && dir_[st].type != EntryType::Storage) continue;
        std::uint32_t root = dir_[st].child;
        if (root == NOSTREAM) continue;
        if (dir_[root].red) return "storage " + std::to_string(st) + ": red tree root";
        std::set<std::uint32_t> visited;
        // Returns the black height; -1 on error.
        std::function<int(std::uint32_t, const std::u16string*, const std::u16string*)> walk =
            [&](std::uint32_t n, const std::u16string* lo, const std::u16string* hi) -> int {
            if (n == NOSTREAM) return 1;
            if (!visited.insert(n).second) {
                problem = "loop";
                return -1;
            }
            const DirEntry& e = dir_[n];
            if ((lo && compareNames(*lo, e.name) >= 0) || (hi && compareNames(e.name, *hi) >= 0)) {
                problem = "storage " + std::to_string(st) + ": entry " + std::to_string(n) +
                          " out of order";
                return -1;
            }
            if (e.red)
                for (std::uint32_t c : {e.left, e.right})
                    if (c != NOSTREAM && dir_[c].red) {
                        problem = "red node with a red child";
                        return -1;
                    }
            int l = walk(e.left, lo, &e.name);
            int r = walk(e.right, &e.name, hi);
            if (l < 0 || r < 0) return -1;
            if (l != r) {
                problem = "storage " + std::to_string(st) + ": unequal black heights";
                return -1;
            }
            // Empty links count as height 1: a red leaf returns 1, and a black node over two such
            // leaves returns 2.
            return l + (e.red ? 0 : 1);
        };
        walk(root, nullptr, nullptr);
    }
    return problem;
}

std::uint64_t Reader::freeSectors() const {
    // This rounds down, unlike parse, so a partial trailing sector is not counted.
    const std::uint64_t sectorsInFile = (file_.size() - Header::kSize) / sectorSize_;
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < sectorsInFile && i < fat_.size(); ++i)
        if (fat_[i] == FREESECT) ++n;
    return n;
}

}  // namespace corvalis::msg::cfb
