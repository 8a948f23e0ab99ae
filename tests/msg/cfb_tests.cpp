// Compound-file writer checked through our reader: every size class of
// stream, DIFAT for large files, sibling-tree order and colour, and the
// reader's refusal of damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "common/byte_reader.h"
#include "msg/cfb_reader.h"
#include "msg/cfb_writer.h"
#include "msg_test_util.h"

using namespace corvalis;
using namespace corvalis::msg::cfb;
using corvalis::msgtest::bytes;

namespace {

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s) c = char(rng());
    return s;
}

std::u16string u16(std::string_view s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

TEST(CfbWriter, StreamsOfEverySizeClassReadBackExactly) {
    // Around the 64-byte mini sector, the 4096-byte mini-stream cutoff and the
    // 512-byte sector; owned and borrowed contents.
    const std::size_t sizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 70000};
    std::vector<std::string> borrowed;
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        borrowed.push_back(pattern(sizes[i], 100 + i));
    mapi::Guid clsid{};
    clsid[0] = 0x0B;
    clsid[15] = 0x46;
    Builder b(clsid);
    auto sub = b.addStorage(Builder::root(), u"sub", clsid);
    auto deeper = b.addStorage(sub, u"deeper");
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        b.addStream(Builder::root(), u16("owned" + std::to_string(i)), pattern(sizes[i], i));
        b.addStreamRef(deeper, u16("ref" + std::to_string(i)), bytes(borrowed[i]));
    }
    std::string file = b.toString();
    EXPECT_EQ(file.size(), b.fileSize());
    EXPECT_EQ(file.size() % 512, 0u);

    Reader r(bytes(file));
    EXPECT_EQ(r.majorVersion(), 3);
    EXPECT_EQ(r.checkTrees(), "");
    EXPECT_EQ(r.entries()[0].clsid, clsid);
    EXPECT_EQ(r.entries()[r.findPath("sub")].clsid, clsid);
    EXPECT_EQ(r.entries()[r.findPath("sub")].type, EntryType::Storage);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        auto o = r.findPath("owned" + std::to_string(i));
        ASSERT_NE(o, NOSTREAM);
        EXPECT_EQ(r.entries()[o].size, sizes[i]);
        EXPECT_EQ(r.readStream(o), pattern(sizes[i], i));
        if (sizes[i] == 0) {
            EXPECT_EQ(r.entries()[o].start, ENDOFCHAIN);
        }
        EXPECT_EQ(r.readStream(r.findPath("sub/deeper/ref" + std::to_string(i))), borrowed[i]);
    }
    // Header fields a strict reader looks at.
    ByteReader h(bytes(file));
    EXPECT_EQ(h.u16(0x18), 0x003E);
    EXPECT_EQ(h.u32(0x38), 4096u);
    EXPECT_EQ(h.u32(0x44), ENDOFCHAIN);  // no DIFAT sectors
    EXPECT_EQ(h.u32(0x48), 0u);
    // Timestamps are zero, so the same tree gives the same bytes.
    EXPECT_EQ(file, b.toString());
}

// write() lays the head out in a buffer its thread keeps for the next file:
// a file written after a larger one holds none of the larger one's bytes,
// and a head past what is kept (here 1.2 MB of small streams) is whole too.
TEST(CfbWriter, WritingThroughASinkGivesTheSameBytesFileAfterFile) {
    auto build = [](std::size_t streams, std::size_t size, unsigned seed) {
        auto b = std::make_unique<Builder>();
        for (std::size_t i = 0; i < streams; ++i)
            b->addStream(Builder::root(), u16(std::string("s").append(std::to_string(i))),
                         pattern(size, seed + i));
        return b;
    };
    const std::unique_ptr<Builder> files[] = {build(300, 4000, 1), build(200, 3000, 2),
                                              build(3, 100, 3), build(1, 5000, 4)};
    for (const auto& b : files) {
        StringSink sink;
        b->write(sink);
        EXPECT_EQ(sink.out, b->toString());
    }
}

TEST(CfbWriter, EmptyFileHasOnlyTheRootEntry) {
    Builder b;
    std::string file = b.toString();
    Reader r(bytes(file));
    ASSERT_EQ(r.entries().size(), 4u);  // one directory sector
    EXPECT_EQ(r.entries()[0].child, NOSTREAM);
    EXPECT_EQ(r.entries()[0].start, ENDOFCHAIN);
    EXPECT_EQ(r.entries()[1].type, EntryType::Unknown);
    EXPECT_EQ(r.entries()[1].left, NOSTREAM);
}

TEST(CfbWriter, LargeStreamsNeedDifatSectors) {
    // 109 FAT sectors map 109 * 128 sectors = 6.8 MiB; beyond that the FAT
    // sector list continues in DIFAT sectors. 20 MiB needs 2 of them.
    for (std::size_t size : {std::size_t(7) << 20, std::size_t(20) << 20}) {
        SCOPED_TRACE(size);
        std::string big = pattern(size, 7);
        Builder b;
        b.addStream(Builder::root(), u"small", "x");
        b.addStreamRef(Builder::root(), u"big", bytes(big));
        std::string file = b.toString();
        Reader r(bytes(file));
        EXPECT_GT(r.fatSectorCount(), 109u);
        EXPECT_EQ(r.difatSectorCount(), (r.fatSectorCount() - 109 + 126) / 127);
        EXPECT_EQ(r.readStream(r.findPath("big")), big);
        EXPECT_EQ(r.readStream(r.findPath("small")), "x");
        // Only the tail of the last FAT sector is free: every sector of the
        // file is accounted for.
        EXPECT_EQ(r.freeSectors(), 0u);
    }
}

TEST(CfbWriter, SiblingTreesAreOrderedRedBlackTrees) {
    struct Case {
        std::u16string a, b;
        int expect;
    };
    const Case order[] = {
        {u"b", u"aa", -1},    // length first
        {u"abc", u"ABC", 0},  // case-insensitive
        {u"__substg1.0_0037001F", u"__substg1.0_0037001f", 0},
        {u"a_", u"aZ", 1},  // '_' (0x5F) sorts after 'Z' (0x5A) once upper-cased
        {u"__recip_version1.0_#0000000A", u"__recip_version1.0_#00000009", 1},
        {u"abcdefgZ", u"ABCDEFGa", 1},  // case differs before the deciding unit
    };
    for (const auto& c : order) EXPECT_EQ(compareNames(c.a, c.b), c.expect);

    for (int n : {1, 2, 3, 4, 7, 8, 15, 16, 17, 40, 100}) {
        SCOPED_TRACE(n);
        Builder b;
        std::vector<std::u16string> names;
        std::mt19937 rng(n);
        for (int i = 0; i < n; ++i) {
            std::string s = std::string("n").append(std::to_string(rng() % 100000));
            s.append("_").append(std::to_string(i));
            if (i % 3 == 0) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
            names.push_back(u16(s));
            b.addStream(Builder::root(), names.back(), std::string(i % 5, 'a'));
        }
        std::string file = b.toString();
        Reader r(bytes(file));
        EXPECT_EQ(r.checkTrees(), "");
        std::sort(names.begin(), names.end(),
                  [](auto& x, auto& y) { return compareNames(x, y) < 0; });
        std::vector<std::u16string> got;
        for (auto c : r.children(0)) got.push_back(r.entries()[c].name);
        EXPECT_EQ(got, names);
    }
}

TEST(CfbWriter, RefusesBadNames) {
    Builder b;
    b.addStream(Builder::root(), u"Name", "");
    EXPECT_THROW(b.addStream(Builder::root(), u"NAME", ""),
                 msg::cfb::Error);  // duplicate, any case
    EXPECT_THROW(b.addStream(Builder::root(), std::u16string(32, u'x'), ""), msg::cfb::Error);
    EXPECT_THROW(b.addStream(Builder::root(), u"", ""), msg::cfb::Error);
    EXPECT_THROW(b.addStream(Builder::root(), u"a/b", ""), msg::cfb::Error);
    EXPECT_THROW(b.addStorage(2, u"x"), msg::cfb::Error);  // no such parent
    EXPECT_NO_THROW(b.addStream(Builder::root(), std::u16string(31, u'x'), ""));

    // Each reserved unit at every place of a name of 1 to 31 units, and its
    // neighbours (and units that share its low byte) nowhere refused.
    for (char16_t bad : {u'/', u'\\', u':', u'!'}) {
        for (std::size_t size = 1; size <= 31; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::u16string name(size, u'x');
                name[at] = bad;
                EXPECT_THROW(b.addStream(Builder::root(), name, ""), msg::cfb::Error)
                    << int(bad) << " at " << at << " of " << size;
                for (char16_t near :
                     {char16_t(bad - 1), char16_t(bad + 1), char16_t(bad + 0x100)}) {
                    name[at] = near;
                    Builder fresh;  // no name added before to clash with
                    EXPECT_NO_THROW(fresh.addStream(Builder::root(), name, ""))
                        << int(near) << " at " << at << " of " << size;
                }
            }
        }
    }
}

TEST(CfbReader, RefusesDamagedFilesWithoutHanging) {
    Builder b;
    b.addStream(Builder::root(), u"s", pattern(5000, 1));
    b.addStream(Builder::root(), u"m", pattern(100, 2));
    const std::string good = b.toString();
    ASSERT_NO_THROW(Reader(bytes(good)));

    auto patchU32 = [](std::string s, std::size_t off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[off + i] = char(v >> (8 * i));
        return s;
    };
    ByteReader h(bytes(good));
    const std::uint32_t fat0 = h.u32(0x4C);
    const std::size_t fatOff = 512 + 512 * std::size_t(fat0);
    const std::uint32_t dir = h.u32(0x30);
    struct Case {
        const char* what;
        std::string file;
    };
    const Case cases[] = {
        {"empty", ""},
        {"truncated header", good.substr(0, 100)},
        {"bad signature", "X" + good.substr(1)},
        {"truncated body", good.substr(0, 1024)},
        {"directory chain loops", patchU32(good, fatOff + 4 * dir, dir)},
        {"FAT sector out of range", patchU32(good, 0x4C, 0x00FFFFFF)},
        {"FAT count too large", patchU32(good, 0x2C, 0x7FFFFFFF)},
        {"bad version", patchU32(good, 0x18, 0x0007003E)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(Reader(bytes(c.file)), msg::cfb::Error);
    }
    // A stream whose chain loops: caught when the stream is read.
    std::string looped = good;
    Reader r(bytes(good));
    auto s = r.entries()[r.findPath("s")].start;
    looped = patchU32(good, fatOff + 4 * s, s);
    Reader lr(bytes(looped));
    EXPECT_THROW(lr.readStream(lr.findPath("s")), msg::cfb::Error);
}

TEST(CfbReader, ReadsEveryCorpusMessageOrSaysWhy) {
    // Outlook-written and other writers' files, some fuzzed or damaged: each
    // either reads completely or fails with an Error, never a crash or a hang.
    const std::filesystem::path dir = std::filesystem::path(CORVALIS_SHARED_DIR) / "corpus/msg";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int read = 0, refused = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".msg") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string file((std::istreambuf_iterator<char>(in)), {});
        try {
            Reader r(bytes(file));
            for (std::uint32_t i = 0; i < r.entries().size(); ++i)
                if (r.entries()[i].type == EntryType::Stream) r.readStream(i);
            r.children(0);
            ++read;
        } catch (const msg::cfb::Error& err) {
            ++refused;
            EXPECT_NE(std::string(err.what()), "") << e.path();
        } catch (const corvalis::OutOfBounds& err) {
            ADD_FAILURE() << e.path() << ": unchecked read: " << err.what();
        }
    }
    EXPECT_GE(read, 240);
    RecordProperty("refused", refused);
}
