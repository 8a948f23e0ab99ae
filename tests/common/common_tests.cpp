#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "common/byte_reader.h"
#include "common/ole_date.h"
#include "common/text.h"

using namespace corvalis;

TEST(ByteReader, ReadsLittleEndianAndRefusesReadsPastTheEnd) {
    const std::uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    ByteReader r({b, sizeof b});
    EXPECT_EQ(r.u16(0), 0x0201);
    EXPECT_EQ(r.u32(1), 0x05040302u);
    EXPECT_THROW(r.u32(2), OutOfBounds);
    EXPECT_THROW(r.bytes(5, 1), OutOfBounds);
    EXPECT_THROW(r.bytes(SIZE_MAX, 2), OutOfBounds);  // offset + size overflow
    EXPECT_EQ(r.bytes(5, 0).size(), 0u);
}

TEST(OleDate, CivilRoundTripAndKnownValues) {
    struct Case { int y, mo, d, h, mi, s; double value; };
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {2015, 3, 4, 0, 0, 0, 42067.0},
        {2015, 3, 4, 18, 0, 0, 42067.75},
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
    if (setlocale(LC_ALL, "de_DE.UTF-8") || setlocale(LC_ALL, "C.UTF-8"))
        EXPECT_EQ(OleDate::fromCivil(2015, 3, 4).format("%A %B"), "Wednesday March");
    setlocale(LC_ALL, "C");
    EXPECT_FALSE(OleDate::fromCivil(2015, 2, 29).isValid());
    EXPECT_FALSE(OleDate(1e12).isValid());
    EXPECT_EQ(OleDate::invalid().format("%Y"), "");
}

TEST(OleDate, FileTimeIsLocalWallClock) {
    setenv("TZ", "UTC", 1);
    tzset();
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

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/session_log.h"

namespace {
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
}  // namespace

TEST(SessionLog, NameHeaderLinesAndLock) {
    std::tm t{};
    t.tm_mday = 1; t.tm_mon = 0; t.tm_year = 125; t.tm_hour = 9; t.tm_min = 5; t.tm_sec = 3;
    EXPECT_EQ(SessionLog::fileName(t), "log_1-1-2025-9-5-3.txt");

    auto dir = std::filesystem::temp_directory_path() / ("corvalis-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    SessionLog log;
    ASSERT_TRUE(log.create(dir.string() + "/", t));
    EXPECT_EQ(log.path(), dir.string() + "/log_1-1-2025-9-5-3.txt");

    // Held exclusively while open: a second lock attempt fails.
    int fd = ::open(log.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    SessionLog second;
    EXPECT_FALSE(second.createAt(log.path()));

    log.appendLine(u"Total number of files: [2]");
    log.appendText(u"a.pst File is processing.\r\n ");
    log.close();
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);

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

#include <sys/stat.h>

#include "common/byte_source.h"

TEST(ByteSource, RefusesWhatIsNotARegularFileWithoutBlocking) {
    auto dir = std::filesystem::temp_directory_path() / ("corvalis-src-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "mail.pst").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    try {
        openMappedFile(fifo);
        ADD_FAILURE() << "a FIFO was accepted";
    } catch (const SourceError& e) {
        EXPECT_NE(std::string(e.what()).find(fifo), std::string::npos);
    }
    EXPECT_THROW(openMappedFile(dir.string()), SourceError);
    EXPECT_THROW(openMappedFile((dir / "absent.pst").string()), SourceError);
    std::filesystem::remove_all(dir);
}
