// Date filter, output naming and the PST folder search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#include "../lib/posix_shims.h"
#include "common/file_place.h"
#include "common/platform/paths.h"
#include "common/text.h"
#include "convert/date_filter.h"
#include "convert/output_naming.h"
#include "convert/pst_search.h"

using namespace corvalis;
using namespace corvalis::convert;
namespace fs = std::filesystem;

namespace {

std::string text(const OleDate& d) {
    return d.format("%A %Y-%m-%d %H:%M:%S");
}

// Path text below a folder as the system writes it: with its own separator.
std::string N(std::string path) {
    if (platform::kWindows) std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Windows' codes (winerror.h) for the cases the POSIX codes below name.
constexpr int kWindowsFileNotFound = 2, kWindowsPathNotFound = 3, kWindowsNotAFolder = 267;

// The text of the system's error for a case: the POSIX code's, or Windows' own.
std::string systemError(int posixCode, int windowsCode) {
    return platform::errorText(platform::kWindows ? windowsCode : posixCode);
}

#ifdef _WIN32
// Removes `dir` and what is in it, by extended-length names (\\?\...):
// std::filesystem uses the short forms, which the longest names made below
// overflow. A junction is removed, not what it leads to.
void removeTree(const std::wstring& dir) {
    WIN32_FIND_DATAW entry;
    const HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName, path = dir + L"\\" + name;
            const DWORD a = entry.dwFileAttributes;
            if (name == L"." || name == L"..") continue;
            if (!(a & FILE_ATTRIBUTE_DIRECTORY))
                ::DeleteFileW(path.c_str());
            else if (a & FILE_ATTRIBUTE_REPARSE_POINT)
                ::RemoveDirectoryW(path.c_str());
            else
                removeTree(path);
        } while (::FindNextFileW(h, &entry));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
}
#endif

fs::path freshDir(const std::string& name) {
    fs::path dir = fs::path(::testing::TempDir()) / ("convert_" + name);
#ifdef _WIN32
    removeTree(L"\\\\?\\" + dir.wstring());
#else
    fs::remove_all(dir);
#endif
    fs::create_directories(dir);
    return dir;
}

// ---- predefined periods

TEST(PredefinedPeriod, WorkedExampleOfWednesdayFourthMarch2015) {
    const OleDate now = OleDate::fromCivil(2015, 3, 4, 10, 30, 0);
    struct Row {
        int position;
        const char* start;
        const char* end;
    } rows[] = {
        {1, "Monday 2015-02-23 10:30:00", "Sunday 2015-03-01 10:30:00"},
        {2, "Monday 2015-02-16 10:30:00", "Sunday 2015-03-01 10:30:00"},
        {3, "Monday 2015-02-09 10:30:00", "Sunday 2015-03-01 10:30:00"},
        {4, "Sunday 2015-02-01 00:00:00", "Saturday 2015-02-28 00:00:00"},
        {5, "Monday 2014-12-01 00:00:00", "Saturday 2015-02-28 00:00:00"},
        {6, "Monday 2014-09-01 00:00:00", "Saturday 2015-02-28 00:00:00"},
        {7, "Sunday 2014-06-01 00:00:00", "Saturday 2015-02-28 00:00:00"},
        {8, "Wednesday 2014-01-01 00:00:00", "Wednesday 2014-12-31 00:00:00"},
        {9, "Tuesday 2013-01-01 00:00:00", "Wednesday 2014-12-31 00:00:00"},
        {10, "Sunday 2012-01-01 00:00:00", "Wednesday 2014-12-31 00:00:00"},
    };
    for (const Row& r : rows) {
        auto range = ComputePredefinedPeriod(r.position, now);
        ASSERT_TRUE(range) << r.position;
        EXPECT_EQ(text(range->dtStart), r.start) << r.position;
        EXPECT_EQ(text(range->dtEnd), r.end) << r.position;
    }
    for (int none : {0, -1, 11, 42}) EXPECT_FALSE(ComputePredefinedPeriod(none, now)) << none;
}

TEST(PredefinedPeriod, CalendarEdges) {
    // January: the months reach back into the previous year.
    const OleDate jan = OleDate::fromCivil(2016, 1, 15, 8, 0, 0);
    EXPECT_EQ(text(ComputePredefinedPeriod(4, jan)->dtStart), "Tuesday 2015-12-01 00:00:00");
    EXPECT_EQ(text(ComputePredefinedPeriod(4, jan)->dtEnd), "Thursday 2015-12-31 00:00:00");
    EXPECT_EQ(text(ComputePredefinedPeriod(7, jan)->dtStart), "Wednesday 2015-04-01 00:00:00");
    // A leap year's February ends on the 29th.
    EXPECT_EQ(text(ComputePredefinedPeriod(4, OleDate::fromCivil(2016, 3, 1))->dtEnd),
              "Monday 2016-02-29 00:00:00");
    // On a Sunday the week ends at the current moment and starts six days before.
    const OleDate sunday = OleDate::fromCivil(2015, 3, 8, 17, 45, 12);
    auto week = ComputePredefinedPeriod(1, sunday);
    EXPECT_EQ(text(week->dtStart), "Monday 2015-03-02 17:45:12");
    EXPECT_EQ(week->dtEnd, sunday);
    // Now is taken to the whole second.
    auto rounded = ComputePredefinedPeriod(1, sunday.plusSeconds(0.4));
    EXPECT_EQ(rounded->dtEnd, sunday);
}

// ---- the per-item test

TEST(IsDateInRanges, BoundsAreIncluded) {
    const OleDate start = OleDate::fromCivil(2015, 2, 1), end = OleDate::fromCivil(2015, 2, 28);
    DateRangeList ranges{{start, end}};
    struct Row {
        OleDate date;
        bool in;
    } rows[] = {
        {start, true},
        {end, true},
        {OleDate::fromCivil(2015, 2, 14, 12), true},
        {start.plusSeconds(-1), false},
        {end.plusSeconds(1), false},
        {end.plusSeconds(3600), false},  // later on the last day falls outside
        {OleDate::invalid(), false},
        {OleDate::null(), false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsDateInRanges(ranges, r.date), r.in) << text(r.date);
    EXPECT_TRUE(IsDateInRanges({}, OleDate::invalid()));  // an empty list lets everything through
}

TEST(IsDateInRanges, OverlappingAndReversedRanges) {
    const OleDate a = OleDate::fromCivil(2015, 1, 1), b = OleDate::fromCivil(2015, 1, 31),
                  c = OleDate::fromCivil(2015, 1, 20), d = OleDate::fromCivil(2015, 2, 10);
    DateRangeList ranges{{a, b}, {c, d}};
    EXPECT_TRUE(IsDateInRanges(ranges, OleDate::fromCivil(2015, 1, 5)));
    EXPECT_TRUE(IsDateInRanges(ranges, OleDate::fromCivil(2015, 2, 5)));
    EXPECT_FALSE(IsDateInRanges(ranges, OleDate::fromCivil(2015, 2, 11)));
    // A range whose start is after its end matches only its two bound instants.
    DateRangeList reversed{{b, a}};
    EXPECT_TRUE(IsDateInRanges(reversed, a));
    EXPECT_TRUE(IsDateInRanges(reversed, b));
    EXPECT_FALSE(IsDateInRanges(reversed, OleDate::fromCivil(2015, 1, 15)));
}

// ---- "Add" and "Remove"

TEST(ManualRanges, AddChecksOrderAndDuplicateDays) {
    DateRangeList ranges;
    const OleDate s = OleDate::fromCivil(2015, 3, 1, 9, 15),
                  e = OleDate::fromCivil(2015, 3, 10, 9, 15);
    EXPECT_EQ(AddManualRange(ranges, s, s), RangeEdit::badOrder);
    EXPECT_EQ(AddManualRange(ranges, e, s), RangeEdit::badOrder);
    EXPECT_EQ(RangeEditMessage(RangeEdit::badOrder),
              u"Please enter proper date time range. Start date time cannot be greater or equal to "
              u"End date time.");
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(AddManualRange(ranges, s, e), RangeEdit::done);
    // Same two days at other times of day: a duplicate.
    EXPECT_EQ(AddManualRange(ranges, s.plusSeconds(3600), e.plusSeconds(-3600)),
              RangeEdit::duplicate);
    EXPECT_EQ(RangeEditMessage(RangeEdit::duplicate),
              u"Selected time range is already present in the list, please select another time "
              u"range.");
    // Overlapping, or sharing only one day: accepted.
    EXPECT_EQ(AddManualRange(ranges, s, e.plusSeconds(86400)), RangeEdit::done);
    EXPECT_EQ(AddManualRange(ranges, s.plusSeconds(86400), e), RangeEdit::done);
    EXPECT_EQ(ranges.size(), 3u);
    EXPECT_EQ(FormatRangeDay(OleDate::fromCivil(2015, 3, 1)), u"Sunday, March 01, 2015");
}

TEST(ManualRanges, AreWholeDays) {
    // The pickers' times of day do not count: a range runs from the first to
    // the last second of its days, so one day is a range of its own.
    const struct {
        OleDate startDay, endDay;
        RangeEdit outcome;
        const char *start, *end;
    } cases[] = {
        {OleDate::fromCivil(2012, 7, 23, 17, 41), OleDate::fromCivil(2012, 7, 24, 9, 0),
         RangeEdit::done, "Monday 2012-07-23 00:00:00", "Tuesday 2012-07-24 23:59:59"},
        {OleDate::fromCivil(2012, 7, 24), OleDate::fromCivil(2012, 7, 24), RangeEdit::done,
         "Tuesday 2012-07-24 00:00:00", "Tuesday 2012-07-24 23:59:59"},
        {OleDate::fromCivil(2012, 7, 25), OleDate::fromCivil(2012, 7, 24, 23, 59, 59),
         RangeEdit::badOrder, "", ""},
    };
    for (const auto& c : cases) {
        DateRangeList ranges;
        const DateRange days = WholeDays(c.startDay, c.endDay);
        EXPECT_EQ(AddManualRange(ranges, days.dtStart, days.dtEnd), c.outcome) << c.start;
        if (c.outcome != RangeEdit::done) continue;
        EXPECT_EQ(text(ranges[0].dtStart), c.start);
        EXPECT_EQ(text(ranges[0].dtEnd), c.end);
        // Items of 17:41 on the last day are in; the next day's first second is not.
        EXPECT_TRUE(IsDateInRanges(ranges, OleDate::fromCivil(2012, 7, 24, 17, 41)));
        EXPECT_FALSE(IsDateInRanges(ranges, OleDate::fromCivil(2012, 7, 25)));
    }
    EXPECT_EQ(text(EndOfDay(OleDate::fromCivil(2016, 2, 29, 8))), "Monday 2016-02-29 23:59:59");
}

TEST(ManualRanges, RemoveNeedsRowsAndASelection) {
    DateRangeList ranges;
    EXPECT_EQ(RemoveManualRange(ranges, 0, -1), RangeEdit::emptyList);
    EXPECT_EQ(RangeEditMessage(RangeEdit::emptyList), u"No item is present in the list to remove.");
    const OleDate a = OleDate::fromCivil(2015, 1, 1), b = OleDate::fromCivil(2015, 1, 31),
                  c = OleDate::fromCivil(2015, 6, 1), d = OleDate::fromCivil(2015, 6, 30);
    ASSERT_EQ(AddManualRange(ranges, a, b), RangeEdit::done);
    ASSERT_EQ(AddManualRange(ranges, c, d), RangeEdit::done);
    EXPECT_EQ(RemoveManualRange(ranges, 2, -1), RangeEdit::noSelection);
    EXPECT_EQ(RangeEditMessage(RangeEdit::noSelection),
              u"Please select item in the list to remove.");
    const OleDate january = OleDate::fromCivil(2015, 1, 15);
    EXPECT_TRUE(IsDateInRanges(ranges, january));
    EXPECT_EQ(RemoveManualRange(ranges, 2, 0), RangeEdit::done);
    EXPECT_FALSE(IsDateInRanges(ranges, january));  // the removed range no longer filters
    EXPECT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].dtStart, c);
}

// ---- output naming

TEST(OutputNaming, PstOutputFolderIsNumberedOnLaterRuns) {
    const fs::path dest = freshDir("numbered");
    const std::string d = dest.string() + "/";
    EXPECT_EQ(MakePstOutputFolder(d, "/mail/archive.pst"), d + "archive.pst");
    EXPECT_EQ(MakePstOutputFolder(d, "/other/place/archive.pst"), d + "0archive.pst");
    EXPECT_EQ(MakePstOutputFolder(d, "/mail/archive.pst"), d + "1archive.pst");
    EXPECT_TRUE(fs::is_directory(dest / "1archive.pst"));
    // A file of the candidate's name counts as taken too.
    std::ofstream(dest / "x.pst") << "";
    EXPECT_EQ(MakePstOutputFolder(d, "/mail/x.pst"), d + "0x.pst");
    // A path without any separator makes nothing.
    EXPECT_FALSE(MakePstOutputFolder(d, "archive.pst"));
}

TEST(OutputNaming, PstOutputFolderIsClaimedOnceAmongConcurrentRuns) {
    // Check-then-create let two runs take one folder; creating is the claim.
    const fs::path dest = freshDir("claimed");
    const std::string d = dest.string() + "/";
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back(
            [&, t] { got[t] = MakePstOutputFolder(d, "/mail/archive.pst").value(); });
    for (auto& t : threads) t.join();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
    for (const auto& g : got) EXPECT_TRUE(fs::is_directory(g)) << g;

    // A folder that cannot be made says why instead of passing for made.
    std::string error;
    EXPECT_EQ(MakePstOutputFolder(d + "gone/", "/mail/archive.pst", {}, &error),
              d + "gone/archive.pst");
    EXPECT_EQ(error, systemError(ENOENT, kWindowsPathNotFound));
    std::ofstream(dest / "plain") << "";
    error.clear();
    MakePstOutputFolder(d + "plain/", "/mail/archive.pst", {}, &error);
    EXPECT_EQ(error, systemError(ENOTDIR, kWindowsPathNotFound));
}

TEST(OutputNaming, FolderPathIsMadeLevelByLevel) {
    const fs::path dest = freshDir("levels");
    const std::string base = platform::withSeparator(dest.string());
    OutputTree tree(base);
    MadeFolder made = tree.make({u"Mailbox", u"Inbox", u"Projects"}, {1, 2, 3});
    EXPECT_EQ(made.path, base + N("Mailbox/Inbox/Projects"));
    EXPECT_EQ(made.error, "");
    EXPECT_FALSE(made.existed);
    EXPECT_TRUE(fs::is_directory(dest / "Mailbox" / "Inbox" / "Projects"));
    EXPECT_EQ(tree.make({u"Mailbox"}, {1}).path, base + "Mailbox");
    EXPECT_EQ(tree.make({u"Top"}, {9}).path, base + "Top");
    EXPECT_TRUE(fs::is_directory(dest / "Top"));

    // A level that cannot be made is the folder's failure, with that level's
    // own error: its items are not put one level up.
    std::ofstream(dest / "Mailbox" / "File") << "";
    made = tree.make({u"Mailbox", u"File", u"Below", u"Deeper"}, {1, 4, 5, 6});
    EXPECT_EQ(made.path, base + N("Mailbox/File"));
    EXPECT_EQ(made.error, systemError(ENOTDIR, kWindowsNotAFolder));
    made = OutputTree(base + N("missing/")).make({u"A", u"B"}, {1, 2});
    EXPECT_EQ(made.path, base + "missing");
    EXPECT_EQ(made.error, systemError(ENOENT, kWindowsFileNotFound));

    // A folder there before this run is said to be so (it may hold leftovers).
    made = OutputTree(base).make({u"Mailbox", u"Inbox"}, {1, 2});
    EXPECT_EQ(made.error, "");
    EXPECT_TRUE(made.existed);
}

#ifndef _WIN32  // symbolic links made the POSIX way
// A link in place of a level, or of the PST output folder below the
// destination, is that folder's failure: nothing is made through it. The
// destination itself may be reached through a link (the user names it).
TEST(OutputNaming, LinksAreNeverFollowedBelowTheDestination) {
    const fs::path root = freshDir("links");
    fs::create_directories(root / "real/dest/pst/M");
    fs::create_directories(root / "outside");
    fs::create_directory_symlink(root / "real/dest", root / "dest");  // the user's own link
    std::ofstream(root / "file") << "";
    const fs::path dest = root / "dest";
    fs::create_directory_symlink(root / "outside", dest / "pst/M/ToDir");
    fs::create_symlink(root / "file", dest / "pst/M/ToFile");
    fs::create_symlink(root / "nowhere", dest / "pst/M/Dangling");
    fs::create_directory_symlink(root / "outside", dest / "linked");
    const std::string d = dest.string() + "/";
    const std::string link = linkInTheWayText();
    struct Row {
        std::string base;
        std::vector<std::u16string> levels;
        std::string path, error;
    } rows[] = {
        {"pst/", {u"M", u"ToDir", u"Below"}, "pst/M/ToDir", link},
        {"pst/", {u"M", u"ToFile"}, "pst/M/ToFile", link},
        {"pst/", {u"M", u"Dangling"}, "pst/M/Dangling", link},
        {"pst/", {u"M", u"Real"}, "pst/M/Real", ""},
        {"linked/", {u"M"}, "linked", link},
        {"pst/../linked/", {u"M"}, "pst/../linked", "the folder is not below the destination " + d},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::vector<std::uint32_t> ids(r.levels.size());
        std::iota(ids.begin(), ids.end(), 1);
        const MadeFolder made = OutputTree(d + r.base, d).make(r.levels, ids);
        EXPECT_EQ(made.path, d + r.path);
        EXPECT_EQ(made.error, r.error);
        EXPECT_EQ(made.folder != nullptr, r.error.empty());
    }
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}
#endif

#ifdef _WIN32
// Makes `link` a junction (a mount point) to the folder `target` with
// FSCTL_SET_REPARSE_POINT, as "mklink /J" does: "" when made, else why not.
std::string makeJunction(const fs::path& target, const fs::path& link) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return platform::errorText(::GetLastError());
    const HANDLE h =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return platform::errorText(::GetLastError());
    // The mount point's reparse data: the target as the system names it, then
    // as shown, each ending with a zero.
    const std::wstring name = L"\\??\\" + target.wstring(), shown = target.wstring();
    const std::size_t chars = name.size() + 1 + shown.size() + 1;
    // In 16-bit words: the tag, the length of what follows the first 8
    // bytes, a reserved word, then offset and length (in bytes) of each name.
    std::vector<WORD> data{WORD(IO_REPARSE_TAG_MOUNT_POINT & 0xFFFF),
                           WORD(IO_REPARSE_TAG_MOUNT_POINT >> 16),
                           WORD(8 + chars * 2),
                           0,
                           0,
                           WORD(name.size() * 2),
                           WORD((name.size() + 1) * 2),
                           WORD(shown.size() * 2)};
    data.resize(8 + chars);
    std::copy(name.begin(), name.end(), data.begin() + 8);
    std::copy(shown.begin(), shown.end(), data.begin() + 8 + name.size() + 1);
    DWORD got = 0;
    const bool made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(),
                                        DWORD(data.size() * 2), nullptr, 0, &got, nullptr);
    const DWORD error = made ? 0 : ::GetLastError();
    ::CloseHandle(h);
    if (made) return "";
    ::RemoveDirectoryW(link.c_str());
    return platform::errorText(int(error));
}

// A junction in place of a level, or of the PST output folder below the
// destination, is that folder's failure: nothing is made through it.
TEST(OutputNaming, JunctionsAreNeverFollowedBelowTheDestination) {
    const fs::path root = freshDir("junctions");
    const fs::path dest = root / "dest";
    fs::create_directories(dest / "pst" / "M");
    fs::create_directories(root / "outside");
    for (const char* link : {"pst/M/Junction", "linked"}) {
        const std::string why = makeJunction(root / "outside", dest / N(link));
        // Wine (8) refuses FSCTL_SET_REPARSE_POINT, and its CreateSymbolicLinkW
        // and "mklink /J" make nothing.
        if (!why.empty()) GTEST_SKIP() << "no junction can be made here: " << why;
    }
    const std::string d = platform::withSeparator(dest.string());
    struct Row {
        std::string base;
        std::vector<std::u16string> levels;
        std::string path;
    } rows[] = {
        {"pst/", {u"M", u"Junction", u"Below"}, "pst/M/Junction"},
        {"linked/", {u"M"}, "linked"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        std::vector<std::uint32_t> ids(r.levels.size());
        std::iota(ids.begin(), ids.end(), 1);
        const MadeFolder made = OutputTree(d + N(r.base), d).make(r.levels, ids);
        EXPECT_EQ(made.path, d + N(r.path));
        EXPECT_EQ(made.error, linkInTheWayText());
        EXPECT_EQ(made.folder, nullptr);
    }
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}
#endif

TEST(OutputNaming, FoldersOfOneNameBelowOneParentGetNumberedDirectories) {
    const fs::path dest = freshDir("siblings");
    const std::string base = platform::withSeparator(dest.string());
    OutputTree tree(base);
    struct Row {
        std::vector<std::u16string> levels;
        std::vector<std::uint32_t> ids;
        std::string path;
    } rows[] = {
        {{u"M", u"Inbox"}, {1, 2}, "M/Inbox"},
        {{u"M", u"Inbox"}, {1, 3}, "M/0Inbox"},                 // a second Inbox
        {{u"M", u"Inbox", u"Sub"}, {1, 3, 4}, "M/0Inbox/Sub"},  // below the second one
        {{u"M", u"Inbox", u"Sub"}, {1, 2, 7}, "M/Inbox/Sub"},
        {{u"M", u"Inbox"}, {1, 8}, "M/1Inbox"},
        {{u"M", u"Inbox"}, {1, 2}, "M/Inbox"},     // the same folder again
        {{u"M", u"0Inbox"}, {1, 5}, "M/00Inbox"},  // a name that is taken by numbering
        {{u"M", u"a/b"}, {1, 6}, "M/a%2Fb"},
        {{u"M", u"a%2Fb"}, {1, 9}, "M/0a%2Fb"},   // the same name once escaped
        {{u"N", u"Inbox"}, {10, 11}, "N/Inbox"},  // another parent, no clash
    };
    for (const Row& r : rows) {
        const MadeFolder made = tree.make(r.levels, r.ids);
        EXPECT_EQ(made.path, base + N(r.path));
        EXPECT_EQ(made.error, "") << r.path;
        EXPECT_TRUE(fs::is_directory(made.path)) << r.path;
    }
}

TEST(OutputNaming, LongNamesAreCutToTheFileSystemLimitAndStayApart) {
    const std::string a300(300, 'a');
    const std::string e200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "\xc3\xa9";  // é, two bytes
        return s;
    }();
    struct Row {
        std::string name;
        bool cut;
    } rows[] = {{std::string(255, 'a'), false},
                {a300, true},
                {a300 + "b", true},
                {e200, true},
                {"x" + e200, true},
                {"short", false}};
    const fs::path dest = freshDir("long");
    std::set<std::string> seen;
    for (const Row& r : rows) {
        const std::string fit = FitName(r.name);
        EXPECT_LE(fit.size(), kMaxNameBytes);
        EXPECT_EQ(fit == r.name, !r.cut);
        EXPECT_EQ(fit, FitName(r.name));              // the same every run
        EXPECT_EQ(toUtf8(fromUtf8(fit)), fit);        // whole characters only
        EXPECT_TRUE(seen.insert(fit).second) << fit;  // distinct names stay distinct
        const int made = platform::makeFolder(platform::withSeparator(dest.string()) + fit);
        EXPECT_EQ(made, 0) << platform::errorText(made);
    }
    EXPECT_EQ(FolderLevelName(fromUtf8(a300)), FitName(a300));
    // Numbering a long name keeps it within the limit too.
    OutputTree tree(dest.string() + "/");
    EXPECT_EQ(tree.make({u"S", fromUtf8(a300)}, {1, 2}).error, "");
    const MadeFolder second = tree.make({u"S", fromUtf8(a300)}, {1, 3});
    EXPECT_EQ(second.error, "");
    EXPECT_LE(fs::path(second.path).filename().string().size(), kMaxNameBytes);
}

// Under Windows' rules a name Windows refuses is escaped the way a '/' is, so
// every folder can be made there: device names, a trailing dot or space, the
// characters it reserves and control characters. Other names stay as they are.
TEST(OutputNaming, NamesWindowsRefusesAreEscapedUnderItsRules) {
    struct Row {
        std::u16string name;
        std::string level;
    } rows[] = {
        {u"CON", "%43ON"},
        {u"con", "%63on"},
        {u"NUL.txt", "%4EUL.txt"},
        {u"COM1", "%43OM1"},
        {u"lpt9.msg", "%6Cpt9.msg"},
        {u"COM10", "COM10"},
        {u"CONSOLE", "CONSOLE"},
        {u"Q1: plan?", "Q1%3A plan%3F"},
        {u"a<b>c\"d|e*f", "a%3Cb%3Ec%22d%7Ce%2Af"},
        {u"a\\b", "a%5Cb"},
        {u"a/b", "a%2Fb"},
        {u"tab\there", "tab%09here"},
        {u"end.", "end%2E"},
        {u"end ", "end%20"},
        {u"CON.", "CON%2E"},
        {u"AUX ", "AUX%20"},
        {u"..", "%2E%2E"},
        {u"Inbox", "Inbox"},
        {u"Entw\u00fcrfe", "Entw\xc3\xbcrfe"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FolderLevelName(r.name, platform::PathRules::Windows), r.level) << toUtf8(r.name);
        EXPECT_FALSE(platform::refusedByWindows(r.level)) << r.level;
    }
}

TEST(OutputNaming, StoreFolderNamesStayOneLevel) {
    struct Row {
        std::u16string name;
        std::string level;
    } rows[] = {
        {u"Inbox", "Inbox"},
        {u"a/b", "a%2Fb"},
        {u"/", "%2F"},
        {u".", "%2E"},
        {u"..", "%2E%2E"},
        {u"...", "..."},
        {u".hidden", ".hidden"},
        {u"", "_"},
        {std::u16string(u"a\0b", 3), "a%00b"},
        {u"a\\b", "a\\b"},
        {u"100%", "100%"},
        {u"Entw\u00fcrfe \u0416",
         "Entw\xc3\xbc"
         "rfe \xd0\x96"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(FolderLevelName(r.name, platform::PathRules::Posix), r.level) << toUtf8(r.name);
    }
    const fs::path dest = freshDir("hostile");
    const std::string base = platform::withSeparator((dest / "out").string());
    fs::create_directories(dest / "out");
    EXPECT_EQ(OutputTree(base).make({u"Store", u"..", u"..", u"x/../../y"}, {1, 2, 3, 4}).path,
              base + N("Store/%2E%2E/%2E%2E/x%2F..%2F..%2Fy"));
    EXPECT_TRUE(fs::is_directory(dest / "out" / "Store" / "%2E%2E" / "%2E%2E" / "x%2F..%2F..%2Fy"));
    // Nothing was made outside the PST output folder.
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dest)) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"out"});
}

TEST(OutputNaming, ShownPathAndFileNames) {
    EXPECT_EQ(ShownPath(u"\\\\Mailbox\\Inbox\\Projects"), u"Mailbox\\Inbox\\Projects");
    EXPECT_EQ(ShownPath(u"\\\\Mailbox"), u"Mailbox");
    EXPECT_EQ(ShownPath(u""), u"");
    const OleDate d = OleDate::fromCivil(2012, 5, 14, 10, 22, 33);
    EXPECT_EQ(ItemFilePath("/out/Mailbox/Inbox/", ItemDateText(d), 3),
              "/out/Mailbox/Inbox/2012-05-14-10-22-33(3).msg");
    EXPECT_EQ(ItemFilePath("/out/Mailbox/Inbox/", ItemDateText(d), 4),
              "/out/Mailbox/Inbox/2012-05-14-10-22-33(4).msg");
    EXPECT_EQ(ItemDateText(OleDate::fromCivil(1999, 1, 2, 3, 4, 5)), "1999-01-02-03-04-05");
    EXPECT_EQ(ItemDateText(OleDate::invalid()), "Invalid DateTime");
    EXPECT_EQ(ItemDateText(OleDate::null()), "Invalid DateTime");
    EXPECT_EQ(ItemFilePath("/o/", "Invalid DateTime", 12), "/o/Invalid DateTime(12).msg");
}

// ---- folder search

TEST(PstSearch, FindsPstFilesInEveryFolderOnce) {
    const fs::path root = freshDir("search");
    fs::create_directories(root / ".hidden" / "deep");
    fs::create_directories(root / "sub");
    for (const char* name : {"a.pst", "b.PST", "c.Pst", ".pst", "x.pst.bak", "y.pstx", "nodot",
                             ".hidden/deep/d.pst", "sub/e.pSt"})
        std::ofstream(root / name) << "";
    std::vector<std::string> expected{".hidden/deep/d.pst", ".pst", "a.pst", "b.PST", "c.Pst",
                                      "sub/e.pSt"};
#ifndef _WIN32                                                  // symbolic links made the POSIX way
    fs::create_directory_symlink(root, root / "sub" / "loop");  // not followed
    fs::create_symlink(root / "a.pst", root / "sub" / "link.pst");  // a link to a file counts
    expected.push_back("sub/link.pst");
#endif
    std::vector<std::string> found;
    SearchFolderForFiles(root.string(), "pst", [&](const std::string& p) {
        found.push_back(fs::path(p).lexically_relative(root).generic_string());
    });
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    std::atomic<int> stopped{0};
    found.clear();
    SearchFolderForFiles(
        root.string(), "pst", [&](const std::string& p) { found.push_back(p); }, &stopped);
    EXPECT_TRUE(found.empty());
    SearchFolderForFiles((root / "missing").string(), "pst",
                         [&](const std::string& p) { found.push_back(p); });
    EXPECT_TRUE(found.empty());
}

TEST(PstSearch, AFailureInOneFolderSkipsThatFolderOnly) {
    const fs::path root = freshDir("search_failure");
    for (const char* dir : {"a", "a/inner", "b"}) fs::create_directories(root / dir);
    for (const char* name : {"a/inner/bad.pst", "a/inner/other.pst", "b/good.pst", "top.pst"})
        std::ofstream(root / name) << "";
    std::vector<std::string> found;
    SearchFolderForFiles(root.string(), "pst", [&](const std::string& p) {
        const std::string rel = fs::path(p).lexically_relative(root).generic_string();
        if (rel == "a/inner/bad.pst") throw std::runtime_error("cannot list this one");
        found.push_back(rel);
    });
    std::sort(found.begin(), found.end());
    // Whatever came after bad.pst in a/inner is given up; the rest is searched.
    found.erase(std::remove(found.begin(), found.end(), "a/inner/other.pst"), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"b/good.pst", "top.pst"}));
}

TEST(PstFileSet, OneFileIsOneEntryWhateverItsName) {
    const fs::path root = freshDir("file_set");
    for (const char* name : {"Archive.pst", "archive.pst"}) std::ofstream(root / name) << "";
    fs::create_symlink(root / "Archive.pst", root / "link.pst");
    fs::create_hard_link(root / "Archive.pst", root / "hard.pst");
    const std::string dir = root.string();
    const struct {
        std::string path;
        bool isNew;
    } steps[] = {
        {dir + "/Archive.pst", true},
        {dir + "/archive.pst", true},     // another file, not a duplicate
        {dir + "/ARCHIVE.PST", true},     // no such file: its text alone counts
        {dir + "/ARCHIVE.PST", false},    // the same text again
        {dir + "/Archive.pst", false},    // the same path
        {dir + "/./Archive.pst", false},  // another spelling of it
        {dir + "/link.pst", false},       // a link to it
        {dir + "/hard.pst", false},       // a hard link: the same inode
    };
    PstFileSet set;
    for (const auto& step : steps) {
        EXPECT_EQ(set.contains(step.path), !step.isNew) << step.path;
        EXPECT_EQ(set.insert(step.path), step.isNew) << step.path;
        EXPECT_TRUE(set.contains(step.path)) << step.path;
    }
    set.clear();
    EXPECT_FALSE(set.contains(dir + "/Archive.pst"));
}

}  // namespace
