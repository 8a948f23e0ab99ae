#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <vector>

#include "../lib/posix_shims.h"
#include "common/byte_reader.h"
#include "common/ole_date.h"
#include "common/text.h"

using namespace corvalis;

TEST(ByteReader, ReadsLittleEndianAndRefusesReadsPastTheEnd) {
    const std::uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteReader r({b, sizeof b});
    EXPECT_EQ(r.u16(0), 0x0201);
    EXPECT_EQ(r.u32(1), 0x05040302u);
    // An offset the compiler cannot see: with a constant one, GCC's bounds
    // warning follows the read that throws into the load it guards.
    volatile std::size_t partlyPast = 2;
    EXPECT_THROW(r.u32(partlyPast), OutOfBounds);
    EXPECT_THROW(r.bytes(5, 1), OutOfBounds);
    EXPECT_THROW(r.bytes(SIZE_MAX, 2), OutOfBounds);  // offset + size overflow
    EXPECT_EQ(r.bytes(5, 0).size(), 0u);
}

TEST(OleDate, CivilRoundTripAndKnownValues) {
    struct Case {
        int y, mo, d, h, mi, s;
        double value;
    };
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},   {1900, 1, 1, 0, 0, 0, 2.0},
        {2015, 3, 4, 0, 0, 0, 42067.0}, {2015, 3, 4, 18, 0, 0, 42067.75},
        {1899, 12, 29, 6, 0, 0, -1.25},
    };
    for (const auto& c : cases) {
        OleDate d = OleDate::fromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_TRUE(d.isValid());
        EXPECT_DOUBLE_EQ(d.value(), c.value) << c.y << "-" << c.mo << "-" << c.d;
        auto civ = d.civil();
        ASSERT_TRUE(civ);
        EXPECT_EQ(civ->year, c.y);
        EXPECT_EQ(civ->hour, c.h);
    }
    EXPECT_EQ(OleDate::fromCivil(2015, 3, 4, 10, 22, 33).format("%Y-%m-%d-%H-%M-%S"),
              "2015-03-04-10-22-33");
    EXPECT_EQ(OleDate::fromCivil(2015, 3, 4).format("%A, %B %d, %Y"), "Wednesday, March 04, 2015");
    // English names even when the process runs in another locale.
    if (setlocale(LC_ALL, "de_DE.UTF-8") || setlocale(LC_ALL, "C.UTF-8")) {
        EXPECT_EQ(OleDate::fromCivil(2015, 3, 4).format("%A %B"), "Wednesday March");
    }
    setlocale(LC_ALL, "C");
    EXPECT_FALSE(OleDate::fromCivil(2015, 2, 29).isValid());
    EXPECT_FALSE(OleDate(1e12).isValid());
    EXPECT_EQ(OleDate::invalid().format("%Y"), "");
}

TEST(OleDate, FileTimeIsLocalWallClock) {
#ifdef _WIN32
    _putenv_s("TZ", "UTC");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
    // 2012-05-14 10:22:33 UTC
    std::uint64_t ft = (1336990953ULL + 11644473600ULL) * 10000000ULL;
    EXPECT_EQ(OleDate::fromFileTimeLocal(ft).format("%Y-%m-%d-%H-%M-%S"), "2012-05-14-10-22-33");
}

TEST(Text, Utf8Utf16AndCodepages) {
    std::u16string s = u"Grüße \U0001F600";
    EXPECT_EQ(fromUtf8(toUtf8(s)), s);
    EXPECT_EQ(fromUtf8("\xff"), u"\uFFFD");
    const std::uint8_t cp1252[] = {'c', 0xE9, 0x80};
    EXPECT_EQ(decodeCodepage(cp1252, 1252), u"c\u00e9\u20ac");
    const std::uint8_t sjis[] = {0x82, 0xA0};  // HIRAGANA LETTER A
    EXPECT_EQ(decodeCodepage(sjis, 932), u"\u3042");
    EXPECT_EQ(decodeCodepage(cp1252, 999999), u"c\u00e9\u20ac");  // unknown -> 1252
}

// The clean-decoding check gives what a decoding finds, and the ASCII test
// sees a high byte wherever it stands (the check goes a word at a time).
TEST(Text, CleanDecodingAndAsciiAgreeWithADecoding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint32_t codepage;
        bool clean;
    };
    const Case cases[] = {
        {{'a', 'b'}, 1252, true},            // ASCII: clean in any code page
        {{'a', 'b'}, 999999, true},          // even in one we cannot decode
        {{'c', 0xE9}, 1252, true},           // é
        {{'c', 0xE9}, 999999, false},        // an unknown code page is no answer
        {{0x81}, 1252, false},               // unassigned in 1252
        {{0x82, 0xA0}, 932, true},           // HIRAGANA LETTER A
        {{0x82}, 932, false},                // a lead byte alone
        {{0xE9, 0x80, 0x81}, 28591, false},  // ISO-8859-1 gives C1 controls
        {{0xC3, 0xA9}, 65001, true},         // UTF-8 é
    };
    for (const Case& c : cases) {
        bool clean = true;
        decodeCodepage(c.bytes, c.codepage, &clean);
        EXPECT_EQ(clean, c.clean) << c.codepage;
        EXPECT_EQ(decodesCleanly(c.bytes, c.codepage), c.clean) << c.codepage;
    }
    for (std::size_t size = 0; size <= 80; ++size) {
        std::vector<std::uint8_t> text(size, 'x');
        EXPECT_TRUE(isAscii(text)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            text[at] = 0x80;
            EXPECT_FALSE(isAscii(text)) << size << " " << at;
            text[at] = 'x';
        }
    }
}

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/platform/platform.h"
#include "common/session_log.h"

namespace {
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
}  // namespace

TEST(SessionLog, NameHeaderLinesAndLock) {
    std::tm t{};
    t.tm_mday = 1;
    t.tm_mon = 0;
    t.tm_year = 125;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(SessionLog::fileName(t), "log_1-1-2025-9-5-3.txt");

    auto dir = std::filesystem::temp_directory_path() /
               ("corvalis-log-" + std::to_string(platform::processId()));
    std::filesystem::create_directories(dir);
    SessionLog log;
    ASSERT_TRUE(log.create(dir.string() + "/", t));
    EXPECT_EQ(log.path(), dir.string() + "/log_1-1-2025-9-5-3.txt");

    // Held exclusively while open: a second lock attempt fails.
    int error = 0;
    platform::File other = platform::openRead(log.path(), error);
    ASSERT_TRUE(other.isOpen()) << platform::errorText(error);
    EXPECT_FALSE(other.tryLockExclusive());
    SessionLog second;
    EXPECT_FALSE(second.createAt(log.path()));

    log.appendLine(u"Total number of files: [2]");
    log.appendText(u"a.pst File is processing.\r\n ");
    log.close();
    EXPECT_TRUE(other.tryLockExclusive());
    other.close();

    std::string expect = "\xFF\xFE";
    expect += toUtf16le(std::u16string(149, u'*') + u"\r\n\r\n");
    ASSERT_EQ(expect.size(), 308u);
    expect += toUtf16le(u"Total number of files: [2]\r\na.pst File is processing.\r\n ");
    EXPECT_EQ(slurp(log.path()), expect);

    // Writes without a log are skipped quietly.
    log.appendLine(u"ignored");
    EXPECT_FALSE(log.createAt((dir / "missing" / "x.txt").string()));
    std::filesystem::remove_all(dir);
}

// Lines set aside (a file converted beside others) reach the log whole and in
// order, piece after piece, whether they stayed in memory, went on into the
// spill file past the memory allowed, or had no spill folder to go to.
TEST(SessionLog, LinesSetAsideReachTheLogInOrderPieceByPiece) {
    auto dir = std::filesystem::temp_directory_path() /
               ("corvalis-aside-" + std::to_string(platform::processId()));
    std::filesystem::create_directories(dir);
    const std::string header = slurp([&] {
        SessionLog empty;
        EXPECT_TRUE(empty.createAt((dir / "empty.txt").string()));
        return (dir / "empty.txt").string();
    }());
    struct Case {
        const char* name;
        std::string spillFolder;
        std::size_t inMemory;
    };
    const Case cases[] = {
        {"in memory", dir.string() + "/", 1u << 20},
        {"spilled after every few lines", dir.string() + "/", 100},
        {"spilled after every line", dir.string() + "/", 0},
        {"no spill folder", (dir / "missing").string() + "/", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "log.txt").string();
        SessionLog log;
        ASSERT_TRUE(log.createAt(path));
        SessionLog aside;
        aside.openAside(c.spillFolder, c.inMemory);
        std::u16string expect;
        for (int piece = 0; piece < 3; ++piece) {
            log.appendLine(u"written meanwhile");  // goes before the piece
            expect += u"written meanwhile\r\n";
            for (int i = 0; i < 7 * piece + 1; ++i) {
                const std::u16string line =
                    u"piece " + fromUtf8(std::to_string(piece) + " line " + std::to_string(i));
                aside.appendLine(line);
                expect += line + u"\r\n";
            }
            aside.moveAsideTo(log);
        }
        EXPECT_FALSE(log.writeFailed());
        log.close();
        EXPECT_EQ(slurp(path), header + toUtf16le(expect));
    }
    std::filesystem::remove_all(dir);
}

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/byte_source.h"

// A folder, a missing file and (where there are FIFOs) a FIFO under a PST's
// name: each a SourceError naming the path and saying what it is, and the
// FIFO refused without blocking.
TEST(ByteSource, RefusesWhatIsNotARegularFileWithoutBlocking) {
    auto dir = std::filesystem::temp_directory_path() /
               ("corvalis-src-" + std::to_string(platform::processId()));
    std::filesystem::create_directories(dir);
    auto refused = [](const std::string& path, const char* why) {
        try {
            openFile(path);
            ADD_FAILURE() << path << " was accepted";
        } catch (const SourceError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    };
    refused(dir.string(), "is a directory");
    refused((dir / "absent.pst").string(), "cannot open");
#ifndef _WIN32
    const std::string fifo = (dir / "mail.pst").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    refused(fifo, "not a regular file");
#endif
    std::filesystem::remove_all(dir);
}

#include <fstream>
#include <memory>
#include <random>

#include "common/crc32.h"

// The CRC as it was first written: one table lookup a byte.
static std::uint32_t crcBytewise(std::span<const std::uint8_t> data, std::uint32_t crc) {
    for (auto b : data) {
        std::uint32_t c = (crc ^ b) & 0xFF;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        crc = c ^ (crc >> 8);
    }
    return crc;
}

TEST(Crc32, EqualsTheBytewiseCrcOnRandomBuffers) {
    std::mt19937_64 rng(14);
    std::vector<std::uint8_t> buf(70000);
    for (auto& b : buf) b = std::uint8_t(rng());
    // Lengths around the word and block sizes fast CRCs work in, at odd
    // starting offsets, from a zero and from a running value.
    const std::size_t lengths[] = {0, 1, 3, 7, 8, 9, 31, 64, 471, 496, 4072, 8176, 65536};
    for (std::size_t len : lengths) {
        for (std::size_t off : {0, 1, 5}) {
            for (std::uint32_t start : {0u, 0xFFFFFFFFu, std::uint32_t(rng())}) {
                std::span<const std::uint8_t> d(buf.data() + off, len);
                ASSERT_EQ(crc32(d, start), crcBytewise(d, start))
                    << "length " << len << " offset " << off << " start " << start;
            }
        }
    }
    // Chained over pieces equals one pass.
    std::span<const std::uint8_t> all(buf.data(), 10000);
    EXPECT_EQ(crc32(all.subspan(3000), crc32(all.first(3000))), crc32(all));
}

namespace {
struct TempFile {
    std::string path;
    explicit TempFile(const std::vector<std::uint8_t>& bytes, int n = 0) {
        path = (std::filesystem::temp_directory_path() /
                ("corvalis-bytes-" + std::to_string(platform::processId()) + "-" +
                 std::to_string(n) + ".bin"))
                   .string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
};
}  // namespace

TEST(ByteSource, FileReadsEqualTheBytesAtAnyOffsetAndSize) {
    std::vector<std::uint8_t> bytes(300000);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = std::uint8_t(rng());
    TempFile f(bytes);
    auto file = openFile(f.path);
    auto mem = memorySource(bytes);
    ASSERT_EQ(file->size(), bytes.size());
    // Inside one cache chunk, across chunk borders, larger than a chunk, up to the end.
    struct Case {
        std::uint64_t off;
        std::size_t n;
    };
    const Case cases[] = {{0, 512},      {32760, 16}, {32768, 4096}, {65000, 70000},
                          {299488, 512}, {299999, 1}, {300000, 0},   {123457, 8192}};
    // append() adds after what the vector holds: every case, one after another.
    std::vector<std::uint8_t> joinedFile{0xAB}, joinedMem{0xAB}, expected{0xAB};
    for (int pass = 0; pass < 2; ++pass)  // the second pass reads from the cache
        for (const auto& c : cases) {
            file->append(c.off, c.n, joinedFile);
            mem->append(c.off, c.n, joinedMem);
            expected.insert(expected.end(), bytes.begin() + c.off, bytes.begin() + c.off + c.n);
            ASSERT_EQ(joinedFile, expected) << "offset " << c.off << " size " << c.n;
            ASSERT_EQ(joinedMem, expected) << "offset " << c.off << " size " << c.n;
            std::vector<std::uint8_t> a(c.n), b(c.n);
            file->read(c.off, a);
            mem->read(c.off, b);
            ASSERT_EQ(a, b) << "offset " << c.off << " size " << c.n;
            ASSERT_TRUE(std::equal(a.begin(), a.end(), bytes.begin() + c.off));
            ASSERT_EQ(file->readBytes(c.off, c.n), a) << "offset " << c.off << " size " << c.n;
            ASSERT_EQ(mem->readBytes(c.off, c.n), a) << "offset " << c.off << " size " << c.n;
        }
    std::vector<std::uint8_t> two(2);
    for (const auto* src : {file.get(), mem.get()}) {
        EXPECT_THROW(src->read(299999, two), SourceError);
        EXPECT_THROW(src->read(~std::uint64_t(0), two), SourceError);
        EXPECT_THROW(src->readBytes(299999, 2), SourceError);
    }
}

// The cache's buffers pass from a closed file to the files opened after it:
// each file, larger or smaller, ending on a chunk border or inside a chunk,
// reads its own bytes and nothing a buffer held before.
TEST(ByteSource, FilesOpenedOneAfterAnotherReadTheirOwnBytes) {
    std::mt19937 rng(11);
    const std::size_t sizes[] = {300000, 40000, 65536, 32769, 300000, 1000};
    for (std::size_t size : sizes) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = std::uint8_t(rng());
        TempFile f(bytes);
        for (Readers readers : {Readers::Many, Readers::One}) {
            auto file = openFile(f.path, readers);
            std::vector<std::uint8_t> got;
            for (std::uint64_t off = 0; off < size; off += 5000) {
                const auto piece = file->readBytes(off, std::min<std::size_t>(5000, size - off));
                got.insert(got.end(), piece.begin(), piece.end());
            }
            ASSERT_EQ(got, bytes) << "a file of " << size << " bytes";
            std::vector<std::uint8_t> tail(std::min<std::size_t>(size, 700));
            file->read(size - tail.size(), tail);
            EXPECT_TRUE(
                std::equal(tail.begin(), tail.end(), bytes.end() - std::ptrdiff_t(tail.size())));
        }
    }
}

// More small files open at once than there are slots for mapped files: the
// rest are read through the cache, and each file gives its own bytes.
TEST(ByteSource, ManyFilesOpenAtOnceReadTheirOwnBytes) {
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::unique_ptr<ByteSource>> sources;
    for (int n = 0; n < 80; ++n) {
        files.push_back(std::make_unique<TempFile>(
            std::vector<std::uint8_t>(5000 + std::size_t(n), std::uint8_t(n)), n));
        sources.push_back(openFile(files.back()->path));
    }
    for (int n = 79; n >= 0; --n) {
        const auto& source = *sources[std::size_t(n)];
        ASSERT_EQ(source.size(), 5000u + std::size_t(n));
        EXPECT_EQ(source.readBytes(0, source.size()),
                  std::vector<std::uint8_t>(source.size(), std::uint8_t(n)))
            << "file " << n;
    }
}

// A file smaller than the block cache and one larger: in both, a read past the
// end the file was cut to is an error naming it, never a crash.
TEST(ByteSource, AFileThatShrinksWhileOpenIsAnErrorNamingIt) {
    for (std::size_t size : {std::size_t(200000), std::size_t(9) << 20}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size, 0x5A);
        TempFile f(bytes);
        auto file = openFile(f.path);
        std::vector<std::uint8_t> buf(1000);
        file->read(0, buf);  // cached from here on
        std::filesystem::resize_file(f.path, 50000);
        // What was read before still reads; what lies past the new end is an
        // error naming the file.
        file->read(100, buf);
        EXPECT_EQ(buf, std::vector<std::uint8_t>(1000, 0x5A));
        for (std::uint64_t off : {60000ull, 150000ull}) {
            try {
                file->read(off, buf);
                ADD_FAILURE() << "read past the new end at " << off;
            } catch (const SourceError& e) {
                EXPECT_NE(std::string(e.what()).find(f.path), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("shorter"), std::string::npos) << e.what();
            }
        }
        EXPECT_THROW(file->readBytes(100000, 2000), SourceError);
        std::vector<std::uint8_t> big(100000);  // past the cache, straight from the file
        EXPECT_THROW(file->read(0, big), SourceError);
    }
}

#ifdef __linux__
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_place.h"

namespace {
// Makes linkat(AT_EMPTY_PATH) fail with ENOENT in this process, as kernels
// before 6.10 answer a caller without CAP_DAC_READ_SEARCH.
bool refuseLinkingFromADescriptor() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof filter / sizeof filter[0], filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Places a file, then one more under the same name; what went wrong, else "".
std::string placeTwice(const std::filesystem::path& dir) {
    const std::string path = (dir / "a.msg").string();
    placeFile(path, std::string_view("first"));
    if (slurp(path) != "first") return "the file does not hold what was written";
    try {
        placeFile(path, std::string_view("second"));
        return "an existing file was replaced";
    } catch (const Error& e) {
        if (std::string(e.what()).find("not overwritten") == std::string::npos)
            return std::string("unexpected error: ") + e.what();
    }
    if (slurp(path) != "first") return "the existing file changed";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename() != "a.msg") return "left behind: " + entry.path().string();
    return "";
}
}  // namespace

// A file gets its name once, complete, and never replaces another: linked
// straight from its descriptor where the kernel allows it, else through
// /proc/self/fd (Debian 12's kernel for a user who is not root).
TEST(FilePlace, NamesAFileOnceWhetherOrNotItMayBeLinkedFromItsDescriptor) {
    const auto base = std::filesystem::temp_directory_path() /
                      ("corvalis-place-" + std::to_string(platform::processId()));
    for (bool refused : {false, true}) {
        const auto dir = base / (refused ? "refused" : "allowed");
        std::filesystem::create_directories(dir);
        if (!refused) {
            EXPECT_EQ(placeTwice(dir), "");
            continue;
        }
        // In a child process, so that the filter and what the placing learns
        // stay there.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            std::string what = refuseLinkingFromADescriptor() ? placeTwice(dir) : "no seccomp";
            if (::write(pipeFds[1], what.data(), what.size()) < 0) _exit(2);
            _exit(0);
        }
        ::close(pipeFds[1]);
        std::string what;
        char buf[256];
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) what.append(buf, n);
        ::close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (what == "no seccomp") GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(what, "");
    }
    std::filesystem::remove_all(base);
}
#endif  // __linux__
