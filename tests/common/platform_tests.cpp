// The platform layer: path text under both systems' rules, and on the running
// system placing files, locks, code pages, long and non-ASCII paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_source.h"
#include "common/error.h"
#include "common/file_place.h"
#include "common/folder_walk.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"
#include "common/text.h"
#include "common/thread_owned.h"

using namespace corvalis;
using platform::PathRules;

namespace {

// A fresh folder for one test, removed with what it holds. Named by process
// and time: wine numbers its processes from the same few ids each time its
// server starts, so a process id alone would meet an earlier run's folder.
struct Scratch {
    std::string dir;
    explicit Scratch(const std::string& name) {
        const auto p =
            std::filesystem::temp_directory_path() /
            ("corvalis-" + name + "-" + std::to_string(platform::processId()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(p);
        dir = platform::withSeparator(p.string());
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(std::u8string(dir.begin(), dir.end())),
                                    ec);
    }
};

std::string readAll(const std::string& path) {
    auto source = openFile(path);
    const auto bytes = source->readBytes(0, std::size_t(source->size()));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(Paths, FileAndFolderUnderEachSystemsRules) {
    struct Case {
        PathRules rules;
        const char* path;
        const char* base;
        const char* folder;
    };
    const Case cases[] = {
        {PathRules::Posix, "/a/b.pst", "b.pst", "/a"},
        {PathRules::Posix, "b.pst", "b.pst", "."},
        {PathRules::Posix, "/b.pst", "b.pst", "/"},
        {PathRules::Posix, "a\\b.pst", "a\\b.pst", "."},  // '\' is a character on POSIX
        {PathRules::Windows, "Z:\\dir\\file.pst", "file.pst", "Z:\\dir"},
        {PathRules::Windows, "Z:/dir/file.pst", "file.pst", "Z:/dir"},
        {PathRules::Windows, "C:\\a/b\\c.pst", "c.pst", "C:\\a/b"},
        {PathRules::Windows, "C:\\f.pst", "f.pst", "C:\\"},
        {PathRules::Windows, "C:f.pst", "f.pst", "C:"},
        {PathRules::Windows, "\\\\server\\share\\d\\f.pst", "f.pst", "\\\\server\\share\\d"},
        {PathRules::Windows, "\\\\server\\share\\f.pst", "f.pst", "\\\\server\\share\\"},
        {PathRules::Windows, "f.pst", "f.pst", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::baseName(c.path, c.rules), c.base);
        EXPECT_EQ(platform::folderOf(c.path, c.rules), c.folder);
    }
    EXPECT_EQ(platform::withSeparator("C:\\out", PathRules::Windows), "C:\\out\\");
    EXPECT_EQ(platform::withSeparator("C:/out/", PathRules::Windows), "C:/out/");
    EXPECT_EQ(platform::withSeparator("/out", PathRules::Posix), "/out/");
    EXPECT_EQ(platform::shownPath("C:/dest\\a/b.msg", PathRules::Windows), "C:\\dest\\a\\b.msg");
    EXPECT_EQ(platform::shownPath("/dest/a\\b.msg", PathRules::Posix), "/dest/a\\b.msg");
}

TEST(Paths, AbsolutePathOfTheWorkingFolderAndOfDots) {
    const std::string here = platform::absolutePath(".");
    EXPECT_TRUE(platform::isFolder(here)) << here;
    EXPECT_EQ(platform::withSeparator(here),
              platform::withSeparator(platform::absolutePath(platform::withSeparator(here) + "x" +
                                                             platform::kSeparator + "..")));
}

TEST(Paths, NamesWindowsRefuses) {
    struct Case {
        const char* name;
        bool refused;
    };
    const Case cases[] = {
        {"CON", true},      {"con", true},      {"Con.msg", true},
        {"PRN", true},      {"AUX.txt", true},  {"NUL", true},
        {"COM1", true},     {"com9.pst", true}, {"LPT1", true},
        {"LPT9.a.b", true}, {"COM0", false},    {"LPT10", false},
        {"CONSOLE", false}, {"COM", false},     {"Inbox", false},
        {".hidden", false}, {"a.b", false},     {"end.", true},
        {"end ", true},     {"CON ", true},     {"Q1: plan?", true},
        {"a<b", true},      {"a>b", true},      {"a\"b", true},
        {"a|b", true},      {"a*b", true},      {"a\\b", true},
        {"a\x01z", true},   {"a\x1fz", true},   {"J\xC3\xBCrgen", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::refusedByWindows(c.name), c.refused) << c.name;
}

// A file gets its name once, complete, and never replaces another unless
// asked to; nothing is left behind either way.
TEST(Platform, PlacesAFileWithoutReplacingOne) {
    Scratch s("place");
    const std::string path = s.dir + "a.msg";
    placeFile(path, std::string_view("first"));
    EXPECT_EQ(readAll(path), "first");
    try {
        placeFile(path, std::string_view("second"));
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("not overwritten"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readAll(path), "first");
    placeFile(path, std::string_view("third"), PlaceOptions{false, true});
    EXPECT_EQ(readAll(path), "third");
    // Binary: line ends stay as they are.
    const std::string binary("a\nb\r\nc\x1a\0d", 9);
    placeFile(s.dir + "b.bin", binary);
    EXPECT_EQ(readAll(s.dir + "b.bin"), binary);
    std::set<std::string> names;
    platform::listFolder(s.dir, [&](const platform::FolderEntry& e) { names.insert(e.name); });
    EXPECT_EQ(names, (std::set<std::string>{"a.msg", "b.bin"}));
    // A plain rename does not replace either.
    placeFile(s.dir + "c.msg", std::string_view("c"));
    EXPECT_TRUE(platform::isAlreadyExists(platform::renameNoReplace(s.dir + "c.msg", path)));
    EXPECT_EQ(readAll(path), "third");
}

// Temporaries of a process that no longer runs go; ours and malformed names stay.
TEST(Platform, StaleTemporariesAreThoseOfEndedProcesses) {
    Scratch s("stale");
    const std::string ours = ".corvalis-" + std::to_string(platform::processId()) + "-7.tmp";
    for (const std::string& name : {std::string(".corvalis-999999998-1.tmp"), ours,
                                    std::string(".corvalis-x-1.tmp"), std::string("keep.msg")})
        std::ofstream(s.dir + name) << "x";
    EXPECT_TRUE(platform::processRunning(platform::processId()));
    EXPECT_FALSE(platform::processRunning(999999998));
    int error = 0;
    const platform::Folder folder = platform::openFolder(s.dir, error);
    ASSERT_TRUE(folder.isOpen()) << platform::errorText(error);
    EXPECT_EQ(removeStaleTemporaries(folder),
              std::vector<std::string>{platform::withSeparator(folder.path()) +
                                       ".corvalis-999999998-1.tmp"});
    std::set<std::string> names;
    platform::listFolder(s.dir, [&](const platform::FolderEntry& e) { names.insert(e.name); });
    EXPECT_EQ(names, (std::set<std::string>{ours, ".corvalis-x-1.tmp", "keep.msg"}));
}

TEST(Platform, AnExclusiveLockIsHeldUntilItsFileCloses) {
    Scratch s("lock");
    int error = 0;
    platform::File first = platform::openReadWrite(s.dir + "log.txt", error);
    platform::File second = platform::openReadWrite(s.dir + "log.txt", error);
    ASSERT_TRUE(first.isOpen() && second.isOpen()) << platform::errorText(error);
    EXPECT_TRUE(first.tryLockExclusive());
    EXPECT_FALSE(second.tryLockExclusive());
    first.close();
    EXPECT_TRUE(second.tryLockExclusive());
}

// The same text from the system's converter on every system: defined bytes,
// undefined ones (U+FFFD each) and a lead byte without its trail.
TEST(Platform, CodePagesDecodeAlike) {
    struct Case {
        std::uint32_t codepage;
        std::vector<std::uint8_t> bytes;
        std::u16string text;
        std::size_t replaced;
    };
    const Case cases[] = {
        {1252, {'c', 0xE9, 0x80, 0x9F}, u"c\u00e9\u20ac\u0178", 0},
        {1252, {'a', 0x81, 'b', 0x8D}, u"a\uFFFDb\uFFFD", 2},
        {1250, {0x8A, 0xB9}, u"\u0160\u0105", 0},
        {1251, {0xC0, 0xFF, 0xB8}, u"\u0410\u044F\u0451", 0},
        {1253, {0xC1, 0xE1}, u"\u0391\u03B1", 0},
        {1255, {0xE0, 0xFA}, u"\u05D0\u05EA", 0},
        {1255, {0xE0, 0xE1, 0xFA}, u"\u05D0\u05D1\u05EA", 0},
        {874, {0xA1}, u"\u0E01", 0},
        {28591, {0xE9, 0x85}, u"\u00e9\u0085", 0},
        {28592, {0xA1}, u"\u0104", 0},
        {932, {0x82, 0xA0, 'x', 0x93, 0xFA}, u"\u3042x\u65E5", 0},
        {932, {'a', 0x82}, u"a\uFFFD", 1},
        {936, {0xD6, 0xD0}, u"\u4E2D", 0},
        {949, {0xB0, 0xA1}, u"\uAC00", 0},
        {950, {0xA4, 0xA4}, u"\u4E2D", 0},
        {65001, {0xC3, 0xA9, 0xE2, 0x82, 0xAC}, u"\u00e9\u20ac", 0},
        {866, {0x80, 0xE0}, u"\u0410\u0440", 0},
        {20866, {0xC1}, u"\u0430", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codepage);
        EXPECT_TRUE(platform::hasCodepage(c.codepage));
        std::u16string out = u"<";
        std::size_t replaced = 99;
        ASSERT_TRUE(platform::decodeCodepage(c.bytes, c.codepage, out, replaced));
        EXPECT_EQ(out, u"<" + c.text);
        EXPECT_EQ(replaced, c.replaced);
    }
    std::u16string out;
    std::size_t replaced = 0;
    const std::uint8_t byte = 0xE9;
    EXPECT_FALSE(platform::decodeCodepage({&byte, 1}, 999999, out, replaced));
    EXPECT_TRUE(out.empty());
}

// Folders and files whose path is longer than 260 characters, and names
// outside ASCII: made, written, listed, found by the walk and read back.
TEST(Platform, LongAndNonAsciiPaths) {
    Scratch s("long");
    std::string folder = s.dir;
    while (folder.size() < 300) {
        folder += "level-of-a-deep-destination-" + std::to_string(folder.size());
        ASSERT_EQ(platform::makeFolder(folder), 0) << folder;
        EXPECT_TRUE(platform::isAlreadyExists(platform::makeFolder(folder)));
        folder = platform::withSeparator(folder);
    }
    const std::string names[] = {"J\xC3\xBCrgen-\xE6\x97\xA5\xE6\x9C\xAC.pst", "plain.pst"};
    std::set<std::string> written;
    for (const std::string& name : names) {
        const std::string path = folder + name;
        placeFile(path, std::string_view(name));
        EXPECT_EQ(readAll(path), name);
        const platform::FileStatus st = platform::statusOf(path);
        EXPECT_EQ(st.kind, platform::Kind::File);
        EXPECT_EQ(st.size, name.size());
        written.insert(path);
    }
    std::set<std::string> found;
    walkFiles(s.dir, [&](const std::string& path, const std::string&) { found.insert(path); });
    EXPECT_EQ(found, written);
    EXPECT_EQ(platform::statusOf(folder).kind, platform::Kind::Folder);
    EXPECT_EQ(platform::statusOf(folder + "absent").kind, platform::Kind::Missing);
}

// The walk: files in every folder below, a stop ends it, a folder handed over
// twice (the same folder by another path) is searched once.
TEST(FolderWalk, FindsEveryFileBelowOnceAndStops) {
    Scratch s("walk");
    for (const char* f : {"a", "a/b", "c"}) ASSERT_EQ(platform::makeFolder(s.dir + f), 0);
    for (const char* f : {"1.pst", "a/2.pst", "a/b/3.PST", "c/4.txt"})
        std::ofstream(s.dir + f) << "x";
    std::multiset<std::string> names;
    walkFiles(s.dir, [&](const std::string& path, const std::string& name) {
        names.insert(name);
        EXPECT_EQ(platform::baseName(path), name);
    });
    EXPECT_EQ(names, (std::multiset<std::string>{"1.pst", "2.pst", "3.PST", "4.txt"}));
    std::atomic<int> running{1};
    int calls = 0;
    walkFiles(
        s.dir,
        [&](const std::string&, const std::string&) {
            ++calls;
            running = 0;
        },
        &running);
    EXPECT_EQ(calls, 1);
#ifndef _WIN32
    // A link back to the top is not followed.
    std::filesystem::create_directory_symlink(s.dir, s.dir + "a/loop");
    names.clear();
    walkFiles(s.dir, [&](const std::string&, const std::string& name) { names.insert(name); });
    EXPECT_EQ(names.size(), 4u);
#endif
}

// A thread's own object: the same one on every call in that thread, another
// in another thread, and destroyed once, with its contents intact, when its
// thread ends (the Windows runtime frees a thread_local's storage before
// running its destructor, so the scratch buffers cannot be thread_local).
namespace {
struct Counted {
    static inline std::atomic<int> destroyed{0};
    std::vector<int> values = std::vector<int>(1000, 7);
    ~Counted() {
        if (values.size() == 1000 && values[999] == 7) ++destroyed;
    }
};
}  // namespace

TEST(ThreadOwned, OnePerThreadAndDestroyedWithItsThread) {
    Counted* mine = &corvalis::threadOwned<Counted>();
    EXPECT_EQ(mine, &corvalis::threadOwned<Counted>());
    for (int round = 0; round < 3; ++round) {
        Counted* theirs = nullptr;
        std::thread([&] {
            theirs = &corvalis::threadOwned<Counted>();
            EXPECT_EQ(theirs, &corvalis::threadOwned<Counted>());
        }).join();
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(Counted::destroyed.load(), round + 1);
    }
}
