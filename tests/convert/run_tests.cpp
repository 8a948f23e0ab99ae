// The conversion run over a fake store (and over a corpus PST when the shared
// corpus is there): log texts byte for byte, status texts, the calls on the
// view, Stop, unreadable files and failed saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "../lib/posix_shims.h"
#include "common/platform/paths.h"
#include "common/session_log.h"
#include "common/text.h"
#include "convert/convert_run.h"
#include "convert/dialog/run_controls.h"
#include "tests/store/fake_engine.h"

using namespace corvalis;
using namespace corvalis::convert;
using corvalis::testing::FakeData;
using corvalis::testing::FakeEngine;
using corvalis::testing::FakeItem;
using corvalis::testing::fileTime;
namespace fs = std::filesystem;

namespace {

// Path text below the destination as the run writes it: with the system's
// separator.
template <class Char>
std::basic_string<Char> N(std::basic_string<Char> path) {
    if (platform::kWindows) std::replace(path.begin(), path.end(), Char('/'), Char('\\'));
    return path;
}
std::u16string N(const char16_t* path) {
    return N(std::u16string(path));
}
std::string N(const char* path) {
    return N(std::string(path));
}

// Windows' code for a path whose folder is missing (winerror.h).
constexpr int kWindowsPathNotFound = 3;

class RecordingView : public DialogRunEvents {
  public:
    std::atomic<int> running{1};
    std::vector<std::string> pst;
    std::string dest;
    DateRangeList ranges;
    SessionLog log;
    std::string logFile;
    bool checked = false;
    OleDate now = OleDate::fromCivil(2015, 3, 4, 10, 30, 0);

    std::vector<std::string> calls;
    std::vector<std::u16string> statuses, messages;
    std::vector<PstFileResult> results;

    // What the run is asked, taken from the fields above.
    RunRequest request() {
        RunRequest r;
        r.pstPaths = pst;
        r.destination = dest;
        r.ranges = ranges;
        r.log = &log;
        r.now = now;
        r.running = &running;
        return r;
    }
    void setStatusText(std::u16string_view t) override { statuses.emplace_back(t); }
    void setProgressRange(long lo, long hi) override {
        calls.push_back("range " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    void setProgressPos(long p) override { calls.push_back("pos " + std::to_string(p)); }
    void showProgressBar(bool s) override { calls.push_back(s ? "bar shown" : "bar hidden"); }
    void showStopButton(bool s) override { calls.push_back(s ? "stop shown" : "stop hidden"); }
    void startCountTimer() override { calls.push_back("timer on"); }
    void stopCountTimer() override { calls.push_back("timer off"); }
    void enableDestinationEdit(bool e) override { calls.push_back(e ? "dest on" : "dest off"); }
    bool isDateRangeChecked() override { return checked; }
    void enableDateRangeCheck(bool e) override { calls.push_back(e ? "check on" : "check off"); }
    void dateRangeCheckChanged() override { calls.push_back("check handler"); }
    void enableFilterControls(bool e) override {
        calls.push_back(e ? "filters on" : "filters off");
    }
    void messageBox(std::u16string_view t) override { messages.emplace_back(t); }
    void fileDone(const PstFileResult& r) override {
        DialogRunEvents::fileDone(r);
        results.push_back(r);
    }
    std::vector<ItemRow> rows;
    void itemLogged(const ItemRow& r) override { rows.push_back(r); }
};

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(::testing::TempDir()) / (std::string("run_") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "dest");
        view.dest = platform::withSeparator((dir / "dest").string());
        view.logFile = (dir / "log.txt").string();
        ASSERT_TRUE(view.log.createAt(view.logFile));

        one = std::make_shared<FakeData>();
        one->displayName = u"Mailbox";
        auto inbox = one->addFolder(one->top, u"Inbox");
        itemA =
            one->addItem(inbox, FakeItem(u"Hello", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)));
        // No subject: still converted, under the same date, told apart by its index.
        itemB = one->addItem(inbox, FakeItem(u"", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)));
        projects = one->addFolder(inbox, u"Projects");
        one->addItem(projects,
                     FakeItem(u"Plan", u"IPM.Note", std::nullopt, fileTime(2013, 1, 2, 3, 4, 5)));
        one->addFolder(one->top, u"Empty");

        two = std::make_shared<FakeData>();
        two->displayName = u"Second";
        two->addItem(two->top, FakeItem(u"Top item", u"IPM.Note", fileTime(2014, 7, 8, 9, 10, 11)));
    }

    int run() { return run(view); }
    int run(RecordingView& v) {
        return ConvertThreadProc(v.request(), v, [this] {
            auto engine = std::make_unique<FakeEngine>();
            engine->stores["/in/one.pst"] = one;
            engine->stores["/in/two.pst"] = two;
            engine->stores["one.pst"] = one;  // a path without a folder
            if (!sessionText) engine->text.clear();
            return store::CreateSession(std::move(engine));
        });
    }

    // A view of its own for a second run: destination dir/<name>/ (made unless
    // `make` is off), log dir/<name>.log.
    std::unique_ptr<RecordingView> otherView(const std::string& name, bool make = true) {
        auto v = std::make_unique<RecordingView>();
        v->dest = platform::withSeparator((dir / name).string());
        if (make) fs::create_directories(v->dest);
        v->logFile = (dir / (name + ".log")).string();
        EXPECT_TRUE(v->log.createAt(v->logFile));
        return v;
    }

    // The log as text, after the BOM and the header of stars.
    std::u16string logText() { return logText(view); }
    static std::u16string logText(RecordingView& v) {
        v.log.close();
        std::ifstream in(v.logFile, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string all =
            fromUtf16le({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        const std::u16string header = u"\uFEFF" + std::u16string(149, u'*') + u"\r\n\r\n";
        EXPECT_EQ(all.substr(0, header.size()), header);
        return all.substr(std::min(header.size(), all.size()));
    }

    std::u16string d() const { return fromUtf8(view.dest); }

    // The log lines of pst one when everything is saved.
    std::u16string oneLog(const std::u16string& out) const {
        const std::u16string inbox = out + N(u"/Mailbox/Inbox/");
        return u"/in/one.pst File is processing.\r\n " + out + u" output directory created.\r\n " +
               u"Total number of emails in pst file: [3]\r\n"
               u"Parsing folder Mailbox\r\n"
               u"Parsing folder Mailbox\\Inbox\r\n" +
               inbox + u" path created.\r\n" +
               u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" + inbox +
               u"2012-05-14-10-22-33(1).msg is saving.\r\n" + inbox +
               u"2012-05-14-10-22-33(2).msg is saving.\r\n" +
               u"Parsing folder Mailbox\\Inbox\\Projects\r\n" + inbox +
               N(u"Projects/ path created.\r\n") +
               u"Number of emails in folder: Mailbox\\Inbox\\Projects[1]\r\n" + inbox +
               N(u"Projects/2013-01-02-03-04-05(1).msg is saving.\r\n") +
               u"Parsing folder Mailbox\\Empty\r\n"
               u"/in/one.pst File Processing completed.\r\n ";
    }

    static constexpr const char16_t* kStart =
        u"Conversion process start for pst file at: Wednesday, March 04, 2015, 10-30-00\r\n";
    static constexpr const char16_t* kEnd = u"Conversion of pst files completed.\r\n";
    // Stopped in the first of two files.
    static constexpr const char16_t* kStoppedEnd =
        u"Conversion of pst files stopped after 0 of 2 pst file(s) were converted.\r\n";

    fs::path dir;
    RecordingView view;
    std::shared_ptr<FakeData> one, two;
    store::NodeId itemA = 0, itemB = 0, projects = 0;
    bool sessionText = true;
};

TEST_F(RunTest, LogTextsByteForByte) {
    view.pst = {"/in/one.pst", "/in/two.pst", "/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const std::u16string second = d() + u"two.pst";
    EXPECT_EQ(logText(), kStart + oneLog(d() + u"one.pst") +
                             u"/in/two.pst File is processing.\r\n " + second +
                             u" output directory created.\r\n "
                             u"Total number of emails in pst file: [1]\r\n"
                             u"Parsing folder Second\r\n" +
                             second + N(u"/Second/ path created.\r\n") +
                             u"Number of emails in folder: Second[1]\r\n" + second +
                             N(u"/Second/2014-07-08-09-10-11(1).msg is saving.\r\n") +
                             u"/in/two.pst File Processing completed.\r\n " +
                             // The same file again gets a numbered output folder.
                             oneLog(d() + u"0one.pst") + kEnd);
    EXPECT_TRUE(fs::is_regular_file(dir / "dest/one.pst/Mailbox/Inbox/2012-05-14-10-22-33(2).msg"));
    EXPECT_FALSE(fs::exists(dir / "dest/one.pst/Mailbox/Empty"));  // no items, no folder
    EXPECT_EQ(view.messages,
              std::vector<std::u16string>{u"Conversion of selected pst files has been completed."});
    EXPECT_EQ(view.running.load(), 0);
    ASSERT_EQ(view.results.size(), 3u);
    EXPECT_EQ(view.results[0].itemsCounted, 3u);
    EXPECT_EQ(view.results[0].saved, 3u);
    EXPECT_EQ(view.results[2].outputFolder, view.dest + N("0one.pst/"));
    // The status steps through the items and keeps the last completion line.
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                        u"Processing folder: Mailbox\\Inbox [2/2]"),
              view.statuses.end());
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                        u"Total number of emails in pst file: [3]"),
              view.statuses.end());
    EXPECT_EQ(view.statuses.back(), u"/in/one.pst File Processing completed.\r\n ");
    // Controls: switched off at the start and back on at the end (check box cleared).
    const std::vector<std::string> head(view.calls.begin(), view.calls.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"bar shown", "stop shown", "dest off", "check off",
                                              "check handler", "timer on"}));
    const std::vector<std::string> tail(view.calls.end() - 5, view.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"dest on", "stop hidden", "bar hidden", "check on",
                                              "check handler"}));
}

TEST_F(RunTest, FilteredItemsKeepTheirFolderLinesAndIndexGaps) {
    view.checked = true;
    view.pst = {"/in/one.pst"};
    view.ranges = {{OleDate::fromCivil(2013, 1, 1), OleDate::fromCivil(2013, 12, 31)}};
    one->addItem(projects, FakeItem(u"Old", u"IPM.Note", fileTime(2010, 1, 1)));
    one->addItem(projects, FakeItem(u"In range", u"IPM.Note", fileTime(2013, 6, 1)));
    EXPECT_EQ(run(), 1);
    const std::u16string out = d() + u"one.pst";
    const std::u16string inbox = out + N(u"/Mailbox/Inbox/");
    EXPECT_EQ(
        logText(),
        kStart +
            (u"/in/one.pst File is processing.\r\n " + out + u" output directory created.\r\n ") +
            u"Total number of emails in pst file: [5]\r\n"
            u"Parsing folder Mailbox\r\n"
            u"Parsing folder Mailbox\\Inbox\r\n" +
            inbox + u" path created.\r\n" + u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" +
            u"Parsing folder Mailbox\\Inbox\\Projects\r\n" + inbox +
            N(u"Projects/ path created.\r\n") +
            u"Number of emails in folder: Mailbox\\Inbox\\Projects[3]\r\n" + inbox +
            N(u"Projects/2013-01-02-03-04-05(1).msg is saving.\r\n") + inbox +
            N(u"Projects/2013-06-01-00-00-00(3).msg is saving.\r\n") +
            u"Parsing folder Mailbox\\Empty\r\n"
            u"/in/one.pst File Processing completed.\r\n " +
            kEnd);
    EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                        u"Processing folder: Mailbox\\Inbox [2/2]"),
              view.statuses.end());
    EXPECT_EQ(view.results[0].filteredOut, 3u);
    EXPECT_EQ(view.results[0].saved, 2u);
    // Check box checked: every filter control off during the run, on after it.
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "filters off"), 1);
    EXPECT_EQ(view.calls.back(), "filters on");
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "check handler"), 0);
}

TEST_F(RunTest, AnEmptyListEndsAtOnce) {
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(), std::u16string(kStart) + kEnd);
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.results.empty());
}

TEST_F(RunTest, NoUsableSessionStopsBeforeTouchingTheControls) {
    view.pst = {"/in/one.pst"};
    sessionText = false;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(logText(),
              u"Please install MS Outlook(2000,2003,2007 or higher version) and configured it "
              u"properly on your system to run application.\r\n");
    EXPECT_EQ(view.messages, std::vector<std::u16string>{
                                 u"Please install MS Outlook(2000,2003,2007 or higher version) and "
                                 u"configured it properly on your system to run application."});
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(view.running.load(), 0);

    RecordingView other;
    ASSERT_TRUE(other.log.createAt((dir / "log2.txt").string()));
    EXPECT_EQ(ConvertThreadProc(other.request(), other, [] { return store::Session{}; }), 0);
    EXPECT_EQ(other.messages,
              std::vector<std::u16string>{
                  u"Saving process stopped,Please register \"Redemption.dll\" to process "
                  u"the saving process.Ms outlook should be 32 bit version."});
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(other.running.load(), 0);
}

TEST_F(RunTest, AFileThatCannotBeOpenedIsToldAndTheNextFileIsConverted) {
    view.pst = {"/in/missing.pst", "/in/one.pst"};
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(),
              kStart +
                  (u"/in/missing.pst File is processing.\r\n " + d() +
                   u"missing.pst output directory created.\r\n ") +
                  u"/in/missing.pst File could not be opened: /in/missing.pst: not a PST file\r\n"
                  u"Total number of emails in pst file: [0]\r\n"
                  u"Parsing folder \r\n"
                  u"/in/missing.pst File Processing completed.\r\n " +
                  oneLog(d() + u"one.pst") + kEnd);
    EXPECT_TRUE(fs::is_directory(dir / "dest" / "missing.pst"));
    ASSERT_EQ(view.results.size(), 2u);
    EXPECT_EQ(view.results[0].fileError, "/in/missing.pst: not a PST file");
    EXPECT_EQ(view.results[1].saved, 3u);
}

TEST_F(RunTest, AFailedSaveIsLoggedWithItsReasonAndCounted) {
    one->items[itemA].saveFails = "No space left on device";
    view.pst = {"/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const std::u16string text = logText();
    const std::u16string inbox = d() + N(u"one.pst/Mailbox/Inbox/");
    EXPECT_NE(
        text.find(inbox +
                  u"2012-05-14-10-22-33(1).msg could not be saved: No space left on device\r\n" +
                  inbox + u"2012-05-14-10-22-33(2).msg is saving.\r\n"),
        std::u16string::npos);
    EXPECT_EQ(text.find(inbox + u"2012-05-14-10-22-33(1).msg is saving."), std::u16string::npos);
    ASSERT_EQ(view.results[0].failures.size(), 1u);
    EXPECT_EQ(view.results[0].failures[0].path,
              view.dest + N("one.pst/Mailbox/Inbox/2012-05-14-10-22-33(1).msg"));
    EXPECT_EQ(view.results[0].failures[0].reason, "No space left on device");
    EXPECT_EQ(view.results[0].saved, 2u);
    EXPECT_FALSE(fs::exists(dir / "dest/one.pst/Mailbox/Inbox/2012-05-14-10-22-33(1).msg"));
}

TEST_F(RunTest, AnItemWhoseDateCannotBeReadSpoilsOnlyItself) {
    view.pst = {"/in/one.pst"};
    // Each item's summary is read twice for its title (both fail: the title
    // falls back) and once for its date (fails); the next item reads fine.
    one->failures["summary"] = 3;
    EXPECT_EQ(run(), 1);
    const std::u16string inbox = d() + N(u"one.pst/Mailbox/Inbox/");
    const std::u16string text = logText();
    EXPECT_NE(text.find(inbox + u"Invalid DateTime(1).msg is saving.\r\n" + inbox +
                        u"2012-05-14-10-22-33(2).msg is saving.\r\n"),
              std::u16string::npos);

    // With a filter the item cannot be placed: reported, not counted as filtered out.
    auto other = otherView("filtered");
    RecordingView& filtered = *other;
    filtered.pst = {"/in/one.pst"};
    filtered.ranges = {{OleDate::fromCivil(2000, 1, 1), OleDate::fromCivil(2020, 1, 1)}};
    one->failures["summary"] = 3;
    EXPECT_EQ(run(filtered), 1);
    ASSERT_EQ(filtered.results.size(), 1u);
    ASSERT_EQ(filtered.results[0].failures.size(), 1u);
    EXPECT_EQ(filtered.results[0].failures[0].path,
              filtered.dest + N("one.pst/Mailbox/Inbox/Invalid DateTime(1).msg"));
    EXPECT_NE(filtered.results[0].failures[0].reason.find("summary failed"), std::string::npos);
    EXPECT_EQ(filtered.results[0].filteredOut, 0u);
    EXPECT_EQ(filtered.results[0].saved, 2u);
}

TEST_F(RunTest, StopWhileCountingCutsTheKeyListAndEndsTheFile) {
    view.pst = {"/in/one.pst", "/in/two.pst"};
    one->hook = [&](const std::string& op, store::NodeId id) {
        if (op == "folderName" && id == projects) view.running = 0;
    };
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(logText(), kStart +
                             (u"/in/one.pst File is processing.\r\n " + d() +
                              u"one.pst output directory created.\r\n ") +
                             u"Total number of emails in pst file: [3]\r\n"
                             u"/in/one.pst File Processing completed.\r\n " +
                             kStoppedEnd);
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_TRUE(view.results[0].stopped);
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.calls.back(), "check handler");
}

TEST_F(RunTest, StopWhileSavingFinishesTheItemInHand) {
    view.pst = {"/in/one.pst", "/in/two.pst"};
    one->hook = [&](const std::string& op, store::NodeId id) {
        if (op == "saveMsg" && id == itemA) view.running = 0;
    };
    EXPECT_EQ(run(), 1);
    const std::u16string inbox = d() + N(u"one.pst/Mailbox/Inbox/");
    EXPECT_EQ(logText(), kStart +
                             (u"/in/one.pst File is processing.\r\n " + d() +
                              u"one.pst output directory created.\r\n ") +
                             u"Total number of emails in pst file: [3]\r\n"
                             u"Parsing folder Mailbox\r\n"
                             u"Parsing folder Mailbox\\Inbox\r\n" +
                             inbox + u" path created.\r\n" +
                             u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" + inbox +
                             u"2012-05-14-10-22-33(1).msg is saving.\r\n" +
                             u"/in/one.pst File Processing completed.\r\n " + kStoppedEnd);
    // The bar is put at the folder's count when the item loop ends.
    auto last = std::find(view.calls.rbegin(), view.calls.rend(), "pos 2");
    EXPECT_NE(last, view.calls.rend());
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "pos 2"), 1);
    ASSERT_EQ(view.results.size(), 1u);
    EXPECT_EQ(view.results[0].saved, 1u);
    EXPECT_TRUE(view.results[0].stopped);
}

TEST_F(RunTest, AFailureInsideAFileAbandonsOnlyTheRestOfThatFile) {
    view.pst = {"/in/one.pst", "/in/two.pst"};
    // A folder entry that cannot be fetched three times over.
    one->failures["folderName"] = 3;
    EXPECT_EQ(run(), 1);
    const std::u16string text = logText();
    EXPECT_EQ(text.substr(0, text.find(u"/in/two.pst")),
              kStart +
                  (u"/in/one.pst File is processing.\r\n " + d() +
                   u"one.pst output directory created.\r\n ") +
                  u"/in/one.pst File processing stopped: folderName failed\r\n");
    EXPECT_NE(text.find(u"/in/two.pst File Processing completed.\r\n "), std::u16string::npos);
    ASSERT_EQ(view.results.size(), 2u);
    EXPECT_EQ(view.results[0].fileError, "folderName failed");
    EXPECT_EQ(view.results[1].saved, 1u);
    // The counting timer does not outlive the abandoned file.
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "timer on"),
              std::count(view.calls.begin(), view.calls.end(), "timer off"));
}

TEST_F(RunTest, HostileFolderNamesStayInsideThePstOutputFolder) {
    auto up = one->addFolder(one->top, u"..");
    one->addItem(up, FakeItem(u"a", u"IPM.Note", fileTime(2011, 1, 1)));
    auto slash = one->addFolder(up, u"../../escape");
    one->addItem(slash, FakeItem(u"b", u"IPM.Note", fileTime(2011, 1, 2)));
    auto back = one->addFolder(one->top, u"Back\\Slash");
    one->addItem(back, FakeItem(u"c", u"IPM.Note", fileTime(2011, 1, 3)));
    view.pst = {"/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const fs::path out = dir / "dest" / "one.pst" / "Mailbox";
    EXPECT_TRUE(fs::is_regular_file(out / "%2E%2E" / "2011-01-01-00-00-00(1).msg"));
    EXPECT_TRUE(
        fs::is_regular_file(out / "%2E%2E" / "..%2F..%2Fescape" / "2011-01-02-00-00-00(1).msg"));
    // A "\" separates on Windows: escaped there, a character like any other elsewhere.
    const char* backSlash = platform::kWindows ? "Back%5CSlash" : "Back\\Slash";
    EXPECT_TRUE(fs::is_regular_file(out / backSlash / "2011-01-03-00-00-00(1).msg"));
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir / "dest"))
        if (e.path().filename() != ".corvalis") top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"one.pst"});
    // The log keeps showing the store's own names.
    EXPECT_NE(logText().find(u"Parsing folder Mailbox\\..\\../../escape\r\n"),
              std::u16string::npos);
}

TEST_F(RunTest, SiblingsOfOneNameGetNumberedFoldersAndEveryItemIsSaved) {
    auto again = one->addFolder(one->top, u"Inbox");
    auto below = one->addFolder(again, u"Projects");  // the same name below both
    one->addItem(again, FakeItem(u"Other", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)));
    one->addItem(again, FakeItem(u"Third", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 34)));
    one->addItem(below, FakeItem(u"Deep", u"IPM.Note", fileTime(2013, 1, 2, 3, 4, 5)));
    // Names that are one after escaping are siblings of one name on disk too.
    auto slash = one->addFolder(one->top, u"a/b");
    one->addItem(slash, FakeItem(u"s1", u"IPM.Note", fileTime(2011, 1, 1)));
    auto escaped = one->addFolder(one->top, u"a%2Fb");
    one->addItem(escaped, FakeItem(u"s2", u"IPM.Note", fileTime(2011, 1, 1)));
    view.pst = {"/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const std::u16string text = logText();
    const std::u16string box = d() + N(u"one.pst/Mailbox/");
    // The log shows the store's names; the second folder of a name is numbered on disk.
    EXPECT_NE(
        text.find(u"Parsing folder Mailbox\\Inbox\r\n" + box + N(u"0Inbox/ path created.\r\n") +
                  u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" + box +
                  N(u"0Inbox/2012-05-14-10-22-33(1).msg is saving.\r\n")),
        std::u16string::npos)
        << toUtf8(text);
    EXPECT_NE(text.find(box + N(u"0Inbox/Projects/2013-01-02-03-04-05(1).msg is saving.\r\n")),
              std::u16string::npos);
    EXPECT_EQ(view.results[0].failures.size(), 0u);
    EXPECT_EQ(view.results[0].saved, 8u);
    const fs::path out = dir / "dest/one.pst/Mailbox";
    struct File {
        const char* path;
        store::NodeId item;
    } files[] = {{"Inbox/2012-05-14-10-22-33(1).msg", itemA},
                 {"0Inbox/2012-05-14-10-22-33(1).msg", 0},
                 {"0Inbox/2012-05-14-10-22-34(2).msg", 0},
                 {"Inbox/Projects/2013-01-02-03-04-05(1).msg", 0},
                 {"0Inbox/Projects/2013-01-02-03-04-05(1).msg", 0},
                 {"a%2Fb/2011-01-01-00-00-00(1).msg", 0},
                 {"0a%2Fb/2011-01-01-00-00-00(1).msg", 0}};
    for (const File& f : files) {
        EXPECT_TRUE(fs::is_regular_file(out / f.path)) << f.path;
        if (f.item) {
            std::ifstream in(out / f.path);
            std::string content((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(content, "msg " + std::to_string(f.item));
        }
    }
    EXPECT_EQ(view.messages.back(), u"Conversion of selected pst files has been completed.");
}

// ---- losses: every item is written or reported

TEST_F(RunTest, UnreadableFolderListsAreReportedNotTakenForEmptyFolders) {
    struct Case {
        const char* what;
        std::function<void(const std::string&, store::NodeId, int)> hook;  // op, id, call number
        std::u16string line;  // the log line that tells it
        std::string path;
        std::uint32_t count;  // items the failure stands for
        std::uint32_t saved;
    };
    const store::NodeId inbox = one->folders[one->top].children[0];
    auto fails = [](const char* op, store::NodeId which, int from) {
        return [=](const std::string& o, store::NodeId id, int call) {
            if (o == op && id == which && call >= from)
                throw std::runtime_error(std::string(op) + ": block past the end of the file");
        };
    };
    const Case cases[] = {
        {"item list unreadable in both passes", fails("items", inbox, 1),
         u"Folder Mailbox\\Inbox could not be read: items: block past the end of the file\r\n",
         "Mailbox\\Inbox", 1, 1},
        {"item list unreadable after it was counted", fails("items", inbox, 2),
         u"Folder Mailbox\\Inbox could not be read, 2 items lost: items: block past the end of the "
         u"file\r\n",
         "Mailbox\\Inbox", 2, 1},
        {"subfolder list unreadable", fails("subfolders", inbox, 1),
         u"Subfolders of Mailbox\\Inbox could not be read: subfolders: block past the end of the "
         u"file\r\n",
         "Mailbox\\Inbox", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = otherView("case" + std::to_string(&c - cases));
        RecordingView& v = *other;
        v.pst = {"/in/one.pst"};
        std::map<std::pair<std::string, store::NodeId>, int> calls;
        one->hook = [&](const std::string& op, store::NodeId id) {
            c.hook(op, id, ++calls[{op, id}]);
        };
        EXPECT_EQ(run(v), 1);
        const std::u16string text = logText(v);
        EXPECT_NE(text.find(c.line), std::u16string::npos) << toUtf8(text);
        ASSERT_EQ(v.results.size(), 1u);
        const PstFileResult& r = v.results[0];
        ASSERT_EQ(r.failures.size(), 1u);
        EXPECT_EQ(r.failures[0].path, c.path);
        EXPECT_EQ(r.failures[0].count, c.count);
        EXPECT_EQ(r.failedCount(), c.count);
        EXPECT_EQ(r.saved, c.saved);
        EXPECT_FALSE(r.complete());
        // A folder, counted apart from items, with the items it declared when
        // they were counted.
        EXPECT_EQ(r.failures[0].kind, FailureKind::folderUnreadable);
        EXPECT_EQ(r.foldersNotRead(), 1u);
        EXPECT_EQ(r.itemsNotSaved(), 0u);
        EXPECT_EQ(r.itemsInFoldersNotRead(), c.count > 1 ? c.count : 0u);
        EXPECT_NE(
            v.messages.back().find(c.count > 1 ? u"1 folder(s) with 2 item(s) could not be read"
                                               : u"1 folder(s) could not be read"),
            std::u16string::npos);
    }
}

TEST_F(RunTest, WhatTheReaderLeftOutOfAnItemIsReported) {
    one->items[itemA].warnings = {"/in/one.pst: message 0x24: attachment 0 skipped: too large",
                                  "/in/one.pst: block 0x44 at offset 0x600: CRC mismatch"};
    // A damaged row of a folder's item list, met each time the list is read: told once.
    one->folders[projects].warnings = {"/in/one.pst: contents table 0x8e: row 3 skipped: bad row"};
    view.pst = {"/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const std::u16string text = logText();
    const std::u16string a = d() + N(u"one.pst/Mailbox/Inbox/2012-05-14-10-22-33(1).msg");
    EXPECT_NE(text.find(a + u" is saving.\r\n" + a +
                        u" may be incomplete: /in/one.pst: message 0x24: attachment 0 skipped: "
                        u"too large\r\n" +
                        a +
                        u" may be incomplete: /in/one.pst: block 0x44 at offset 0x600: CRC "
                        u"mismatch\r\n"),
              std::u16string::npos)
        << toUtf8(text);
    const std::u16string row =
        u"Folder Mailbox\\Inbox\\Projects could not be read completely: /in/one.pst: contents "
        u"table 0x8e: row 3 skipped: bad row\r\n";
    EXPECT_NE(text.find(row), std::u16string::npos);
    EXPECT_EQ(text.find(row), text.rfind(row));
    const PstFileResult& r = view.results.at(0);
    EXPECT_EQ(r.saved, 3u);  // written with what could be read
    EXPECT_EQ(r.incomplete, 1u);
    ASSERT_EQ(r.warnings.size(), 3u);
    EXPECT_EQ(r.warnings[0].path, "Mailbox\\Inbox\\Projects");  // met while counting
    EXPECT_EQ(r.warnings[1].path, toUtf8(a));
    EXPECT_EQ(r.warnings[2].path, toUtf8(a));
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(view.messages.back(),
              u"Conversion of selected pst files has been completed with problems: 0 pst file(s) "
              u"could not be opened, 0 item(s) could not be saved, 1 item(s) were saved without "
              u"some of their parts, 1 pst file(s) could not be read completely. The session log "
              u"lists them.");
}

// Items salvage gave are saved, told with how they were found and counted
// by kind: recovered (no folder lists it) apart from partial (written from
// its folder's item list only).
TEST_F(RunTest, SalvagedItemsAreToldAndCountedByHowTheyWereFound) {
    one->items[itemA].found = "/in/one.pst: message 0x64 found in the node index only";
    one->items[itemB].found = "/in/one.pst: message 0x65 written from its folder's item list only";
    one->items[itemB].fromItemList = true;
    view.pst = {"/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const std::u16string text = logText();
    const std::u16string inbox = d() + N(u"one.pst/Mailbox/Inbox/");
    EXPECT_NE(text.find(inbox + u"2012-05-14-10-22-33(1).msg was recovered: /in/one.pst: message "
                                u"0x64 found in the node index only\r\n"),
              std::u16string::npos)
        << toUtf8(text);
    EXPECT_NE(text.find(inbox + u"2012-05-14-10-22-33(2).msg was written from its folder's item "
                                u"list only: /in/one.pst: message 0x65 written from its folder's "
                                u"item list only\r\n"),
              std::u16string::npos)
        << toUtf8(text);
    const PstFileResult& r = view.results.at(0);
    EXPECT_EQ(r.saved, 3u);
    EXPECT_EQ(r.recovered, 1u);
    EXPECT_EQ(r.partial, 1u);
    std::vector<std::string> statuses;
    for (const ItemRow& row : view.rows) statuses.push_back(row.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"recovered", "partial", "saved"}));
    EXPECT_EQ(view.messages.back(),
              u"Conversion of selected pst files has been completed with problems: 0 pst file(s) "
              u"could not be opened, 0 item(s) could not be saved, 1 item(s) were recovered that "
              u"no folder lists (marked in the session log), 1 item(s) were written from their "
              u"folder's item list only, without body, recipients or attachments (marked in the "
              u"session log), 1 pst file(s) could not be read completely. The session log lists "
              u"them.");
}

TEST_F(RunTest, AnOutputFolderThatCannotBeMadeIsToldOnceAndItsItemsFail) {
    struct Case {
        const char* what;
        bool vanishMidway;  // the PST output folder disappears before the first folder is made
    };
    std::vector<Case> cases = {{"destination gone before the run", false}};
    // Windows does not remove a folder while the run holds it open.
    if (!platform::kWindows) cases.push_back({"destination gone during the run", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.vanishMidway ? "mid" : "gone";
        auto other = otherView(name, c.vanishMidway);
        RecordingView& v = *other;
        v.pst = {"/in/one.pst", "/in/missing.pst"};
        int saves = 0;
        one->hook = [&](const std::string& op, store::NodeId) {
            if (op == "saveMsg") ++saves;
            if (op == "items" && c.vanishMidway) fs::remove_all(dir / name);
        };
        run(v);
        const std::u16string text = logText(v);
        const std::u16string noEntry =
            fromUtf8(platform::errorText(platform::kWindows ? kWindowsPathNotFound : ENOENT));
        EXPECT_EQ(saves, 0);  // nothing is tried where nothing can be written
        ASSERT_EQ(v.results.size(), 2u);
        const PstFileResult& r = v.results[0];
        EXPECT_EQ(r.saved, 0u);
        EXPECT_EQ(r.failedCount(), 3u);
        if (!c.vanishMidway) {
            EXPECT_NE(
                text.find(fromUtf8(v.dest) + u"one.pst output directory could not be created: " +
                          noEntry + u"\r\n "),
                std::u16string::npos)
                << toUtf8(text);
            EXPECT_EQ(text.find(u"output directory created."), std::u16string::npos);
            ASSERT_EQ(r.failures.size(), 1u);
        } else {
            // Once for each folder with items; the folder below a lost one is lost with it.
            const std::u16string lost = fromUtf8(v.dest) + N(u"one.pst/Mailbox");
            EXPECT_NE(text.find(lost + u" path could not be created: " + noEntry + u"\r\n" +
                                u"Number of emails in folder: Mailbox\\Inbox[2]\r\n"),
                      std::u16string::npos)
                << toUtf8(text);
            EXPECT_NE(text.find(lost + u" path could not be created: " + noEntry + u"\r\n" +
                                u"Number of emails in folder: Mailbox\\Inbox\\Projects[1]\r\n"),
                      std::u16string::npos);
            EXPECT_EQ(text.find(u"could not be saved"), std::u16string::npos);
            ASSERT_EQ(r.failures.size(), 2u);
        }
        EXPECT_EQ(v.messages.back(),
                  u"Conversion of selected pst files has been completed with problems: 1 pst "
                  u"file(s) could not be opened, 3 item(s) could not be saved. The session log "
                  u"lists them.");
    }
}

TEST_F(RunTest, AFileThatCannotBeWrittenIsNotTriedTwiceButAFailedReadIs) {
    one->items[itemB].saveFails = "message 0x25: block past the end of the file";
    view.pst = {"/in/one.pst"};
    std::map<store::NodeId, int> saves;
    const fs::path taken = dir / "dest/one.pst/Mailbox/Inbox/2012-05-14-10-22-33(1).msg";
    one->hook = [&](const std::string& op, store::NodeId id) {
        if (op != "saveMsg") return;
        ++saves[id];
        if (id == itemA) std::ofstream(taken) << "written by another run";
    };
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(saves[itemA], 1);
    EXPECT_EQ(saves[itemB], 2);
    const PstFileResult& r = view.results.at(0);
    ASSERT_EQ(r.failures.size(), 2u);
    EXPECT_NE(r.failures[0].reason.find("not overwritten"), std::string::npos);
    std::ifstream in(taken);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "written by another run");
}

#ifndef _WIN32  // the dead process comes from fork()
TEST_F(RunTest, TemporariesOfKilledRunsAreRemovedAndLogged) {
    // A PST path without a folder writes into the destination itself, where
    // an earlier run may have been killed half-way through a file.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const fs::path inbox = dir / "dest/Mailbox/Inbox";
    fs::create_directories(inbox);
    const std::string stale = ".corvalis-" + std::to_string(dead) + "-7.tmp";
    const std::string live = ".corvalis-" + std::to_string(::getppid()) + "-3.tmp";
    for (const std::string& name :
         {stale, live, std::string(".corvalis-x-1.tmp"), std::string("keep.tmp")})
        std::ofstream(inbox / name) << "partial";
    view.pst = {"one.pst"};
    EXPECT_EQ(run(), 1);
    EXPECT_FALSE(fs::exists(inbox / stale));
    for (const std::string& name :
         {live, std::string(".corvalis-x-1.tmp"), std::string("keep.tmp")})
        EXPECT_TRUE(fs::exists(inbox / name)) << name;
    EXPECT_NE(logText().find(fromUtf8((inbox / stale).string()) +
                             u" removed: left by an interrupted run.\r\n"),
              std::u16string::npos);
    EXPECT_EQ(view.results.at(0).saved, 3u);
}
#endif

TEST(RunCompletion, TheMessageSaysWhatWasLost) {
    auto file = [](bool opened, std::string error, std::uint32_t failed, std::uint32_t incomplete) {
        PstFileResult r;
        r.opened = opened;
        r.fileError = std::move(error);
        if (failed) r.failures.push_back({"x", "why", failed});
        r.incomplete = incomplete;
        for (std::uint32_t k = 0; k < incomplete; ++k) r.warnings.push_back({"x.msg", "part", 1});
        return r;
    };
    // Folders lost (declared items, known) beside `items` items not saved.
    auto folders = [](std::vector<std::pair<std::uint32_t, bool>> lost, std::uint32_t items) {
        PstFileResult r;
        r.opened = true;
        for (auto [count, known] : lost)
            r.failures.push_back({"f", "why", count, FailureKind::folderUnreadable, known});
        if (items) r.failures.push_back({"x", "why", items, FailureKind::outputFailed});
        return r;
    };
    auto stopped = [&](PstFileResult r) {
        r.stopped = true;
        return r;
    };
    struct Case {
        std::vector<PstFileResult> files;
        std::u16string text;
        std::size_t listed = 0;  // 0: as many as there are files
    } cases[] = {
        {{}, u"Conversion of selected pst files has been completed."},
        {{file(true, "", 0, 0), file(true, "", 0, 0)},
         u"Conversion of selected pst files has been completed."},
        {{file(false, "/a.pst: not a PST file", 0, 0), file(true, "", 12, 0)},
         u"Conversion of selected pst files has been completed with problems: 1 pst file(s) could "
         u"not be opened, 12 item(s) could not be saved. The session log lists them."},
        {{file(true, "abandoned", 0, 0)},
         u"Conversion of selected pst files has been completed with problems: 0 pst file(s) could "
         u"not be opened, 0 item(s) could not be saved, 1 pst file(s) could not be read "
         u"completely. The session log lists them."},
        // Folders that cannot be read are counted apart from items, with the
        // items they declared when they did.
        {{folders({{68, true}, {1, false}}, 2)},
         u"Conversion of selected pst files has been completed with problems: 0 pst file(s) could "
         u"not be opened, 2 item(s) could not be saved, 2 folder(s) with 68 item(s) could not be "
         u"read. The session log lists them."},
        {{folders({{1, false}}, 0)},
         u"Conversion of selected pst files has been completed with problems: 0 pst file(s) could "
         u"not be opened, 0 item(s) could not be saved, 1 folder(s) could not be read. The "
         u"session log lists them."},
        // Stopped: how many of the listed files were converted to their end.
        {{file(true, "", 0, 0), stopped(file(true, "", 0, 0))},
         u"Conversion of selected pst files has been stopped after 1 of 3 pst file(s) were "
         u"converted.",
         3},
        {{stopped(file(true, "", 0, 0))},
         u"Conversion of selected pst files has been stopped after 0 of 1 pst file(s) were "
         u"converted."},
        {{file(false, "/a.pst: not a PST file", 0, 0), stopped(file(true, "", 2, 0))},
         u"Conversion of selected pst files has been stopped after 0 of 2 pst file(s) were "
         u"converted, with problems: 1 pst file(s) could not be opened, 2 item(s) could not be "
         u"saved. The session log lists them."},
    };
    for (const Case& c : cases) {
        RunResult run;
        run.files = c.files;
        run.listed = c.listed ? c.listed : c.files.size();
        for (const auto& f : c.files) run.stopped = run.stopped || f.stopped;
        EXPECT_EQ(CompletionMessage(run), c.text);
        if (!run.stopped) {
            EXPECT_EQ(RunEndLogLine(run), u"Conversion of pst files completed.\r\n");
        }
    }
    RunResult run;
    run.files = {PstFileResult{}};
    run.files[0].opened = true;
    run.listed = 4;
    run.stopped = true;
    EXPECT_EQ(RunEndLogLine(run),
              u"Conversion of pst files stopped after 1 of 4 pst file(s) were converted.\r\n");
}

// What the dialog shows of an item or a file the run leaves: the bar always
// moves on; the status names only items that were looked at and files that
// were gone through.
TEST(DialogRunEvents, StatusNamesOnlyItemsLookedAtAndFilesGoneThrough) {
    struct Case {
        ItemOutcome outcome;
        bool told;
    } cases[] = {{ItemOutcome::saved, true},    {ItemOutcome::filteredOut, true},
                 {ItemOutcome::failed, true},   {ItemOutcome::savedBefore, false},
                 {ItemOutcome::skipped, false}, {ItemOutcome::unreadable, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        RecordingView v;
        v.itemDone({u"Mailbox\\Inbox", 2, 5, c.outcome});
        EXPECT_EQ(v.calls, std::vector<std::string>{"pos 2"});
        EXPECT_EQ(v.statuses, c.told ? std::vector<std::u16string>{u"Processing folder: "
                                                                   u"Mailbox\\Inbox [2/5]"}
                                     : std::vector<std::u16string>{});
    }
    for (bool abandoned : {false, true}) {
        RecordingView v;
        PstFileResult file;
        file.pstPath = "/in/one.pst";
        file.abandoned = abandoned;
        v.fileDone(file);
        EXPECT_EQ(v.statuses, abandoned ? std::vector<std::u16string>{}
                                        : std::vector<std::u16string>{
                                              u"/in/one.pst File Processing completed.\r\n "});
    }
}

// A resumed file goes on in its folder: a .msg file an earlier run finished is
// kept and counted; one whose name outlived its data (a machine crash) is
// written again.
TEST_F(RunTest, AResumedFileKeepsWholeMsgFilesAndRewritesTheRest) {
    auto again = one->addFolder(one->top, u"Inbox");
    one->addItem(again, FakeItem(u"Other", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)));
    view.pst = {"/in/one.pst"};
    const fs::path inbox = dir / "dest" / "one.pst" / "Mailbox" / "Inbox";
    fs::create_directories(inbox / "Projects");
    std::string whole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + std::string(1016, 'x');
    struct Case {
        const char* name;
        std::string before;
        bool kept;
    } cases[] = {
        {"2012-05-14-10-22-33(1).msg", whole, true},
        {"2012-05-14-10-22-33(2).msg", "", false},
        {"Projects/2013-01-02-03-04-05(1).msg", std::string(1024, '\0'), false},
    };
    for (const Case& c : cases) std::ofstream(inbox / c.name, std::ios::binary) << c.before;

    store::Session session = [this] {
        auto engine = std::make_unique<FakeEngine>();
        engine->stores["/in/one.pst"] = one;
        return store::CreateSession(std::move(engine));
    }();
    PstFileOptions options;
    options.outputFolder = platform::withSeparator((dir / "dest" / "one.pst").string());
    options.reused = true;
    options.keepExisting = true;
    const PstFileResult r = ConvertPstFile(view.request(), view, session, view.pst[0], options);

    for (const Case& c : cases) {
        std::ifstream in(inbox / c.name, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        if (c.kept)
            EXPECT_EQ(now, c.before) << c.name;
        else
            EXPECT_EQ(now.rfind("msg ", 0), 0u) << c.name << " not written again";
    }
    EXPECT_EQ(r.keptFromBefore, 1u);
    // Three items of the first Inbox, one of its same-name sibling (a folder of its own).
    EXPECT_EQ(r.saved, 4u);
    EXPECT_TRUE(r.failures.empty());
    const std::u16string text = logText();
    EXPECT_NE(text.find(d() + u"one.pst output directory resumed.\r\n "), std::u16string::npos);
    EXPECT_NE(text.find(fromUtf8((inbox / cases[0].name).string()) + u" was saved before.\r\n"),
              std::u16string::npos);
}

#ifndef _WIN32  // symbolic links made the POSIX way
TEST_F(RunTest, ALinkInPlaceOfAnOutputFolderIsToldAndNeverWrittenThrough) {
    const std::string linkText = "a symbolic link is in place of the folder; not followed";
    struct Case {
        const char* what;
        bool resumed;
        const char*
            linked;       // below the PST output folder, made a link before the run ("" for none)
        bool swapMidway;  // Inbox becomes a link after its first item is saved
        std::uint32_t saved, failed;
        const char* logged;  // the log line's start after dest/
    } cases[] = {
        {"resumed PST output folder", true, ".", false, 0, 3,
         "one.pst output directory could not be resumed: "},
        {"resumed store folder", true, "Mailbox/Inbox", false, 0, 3,
         "one.pst/Mailbox/Inbox path could not be created: "},
        {"folder swapped during the run", false, "", true, 2, 1,
         "one.pst/Mailbox/Inbox path could not be created: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "link" + std::to_string(++n);
        auto other = otherView(name);
        RecordingView& v = *other;
        v.pst = {"/in/one.pst"};
        const fs::path out = dir / name / "one.pst", outside = dir / (name + "-outside");
        fs::create_directories(outside);
        PstFileOptions options;
        if (c.resumed) {
            const fs::path link = std::string(c.linked) == "." ? out : out / c.linked;
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(outside, link);
            options.outputFolder = out.string() + "/";
            options.reused = true;
            options.keepExisting = true;
        }
        one->hook = [&](const std::string& op, store::NodeId id) {
            if (!c.swapMidway || op != "saveMsg" || id != itemB) return;
            fs::rename(out / "Mailbox/Inbox", out / "Mailbox/Inbox.moved");
            fs::create_directory_symlink(outside, out / "Mailbox/Inbox");
        };
        store::Session session = [this] {
            auto engine = std::make_unique<FakeEngine>();
            engine->stores["/in/one.pst"] = one;
            return store::CreateSession(std::move(engine));
        }();
        const PstFileResult r = ConvertPstFile(v.request(), v, session, v.pst[0], options);
        one->hook = nullptr;
        EXPECT_TRUE(fs::is_empty(outside)) << "written through the link";
        EXPECT_EQ(r.saved, c.saved);
        EXPECT_EQ(r.failedCount(), c.failed);
        if (c.swapMidway) {  // the item in hand went into the folder it had opened
            EXPECT_TRUE(
                fs::is_regular_file(out / "Mailbox/Inbox.moved/2012-05-14-10-22-33(2).msg"));
        }
        const std::u16string text = logText(v);
        EXPECT_NE(text.find(fromUtf8(v.dest + c.logged + linkText)), std::u16string::npos)
            << toUtf8(text);
    }
}
#endif

// A real PST from the shared corpus through our own reader and writer.
TEST(RunOverCorpus, LogOfASmallPstByteForByte) {
    const fs::path pst =
        fs::path(CORVALIS_SHARED_DIR) / "corpus/pst/hughbe__PstReader__four_nesting_levels.pst";
    if (!fs::exists(pst)) GTEST_SKIP() << "corpus not present: " << pst;
    setenv("TZ", "UTC", 1);
    tzset();
    const fs::path dir = fs::path(::testing::TempDir()) / "run_corpus";
    fs::remove_all(dir);
    fs::create_directories(dir / "dest");
    RecordingView view;
    view.pst = {pst.string()};
    view.dest = platform::withSeparator((dir / "dest").string());
    ASSERT_TRUE(view.log.createAt((dir / "log.txt").string()));
    EXPECT_EQ(ConvertThreadProc(view.request(), view), 1);
    view.log.close();
    std::ifstream in(dir / "log.txt", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string p = fromUtf8(pst.string());
    const std::u16string out = fromUtf8(view.dest) + u"hughbe__PstReader__four_nesting_levels.pst";
    const std::u16string inbox = out + N(u"/pst-test-2@aranetic.com/Inbox/");
    const std::u16string expected =
        u"\uFEFF" + std::u16string(149, u'*') + u"\r\n\r\n" +
        u"Conversion process start for pst file at: Wednesday, March 04, 2015, 10-30-00\r\n" + p +
        u" File is processing.\r\n " + out + u" output directory created.\r\n " +
        u"Total number of emails in pst file: [1]\r\n"
        u"Parsing folder pst-test-2@aranetic.com\r\n"
        u"Parsing folder pst-test-2@aranetic.com\\Inbox\r\n" +
        inbox + u" path created.\r\n" +
        u"Number of emails in folder: pst-test-2@aranetic.com\\Inbox[1]\r\n" + inbox +
        u"2010-06-28-14-35-34(1).msg is saving.\r\n" +
        u"Parsing folder pst-test-2@aranetic.com\\Junk E-mail\r\n"
        u"Parsing folder pst-test-2@aranetic.com\\Deleted Items\r\n"
        u"Parsing folder pst-test-2@aranetic.com\\Sent Items\r\n" +
        p + u" File Processing completed.\r\n " + u"Conversion of pst files completed.\r\n";
    EXPECT_EQ(bytes, toUtf16le(expected));
    EXPECT_TRUE(fs::is_regular_file(
        inbox.empty() ? fs::path() : fs::path(toUtf8(inbox)) / "2010-06-28-14-35-34(1).msg"));
}

// Damaged copies of a corpus PST: what the reader cannot read is a loss that
// reaches the result, the log and the completion message, never an empty folder.
TEST(RunOverCorpus, DamagedCopiesReportWhatTheyLose) {
    const fs::path corpus = fs::path(CORVALIS_SHARED_DIR) / "corpus/pst";
    const fs::path cutSource = corpus / "hughbe__PstReader__97_outlook_pass12345.pst";
    const fs::path crcSource = corpus / "hughbe__PstReader__DFRWS2009-Outlook-Email.pst";
    if (!fs::exists(cutSource) || !fs::exists(crcSource)) GTEST_SKIP() << "corpus not present";
    const fs::path dir = fs::path(::testing::TempDir()) / "run_damaged";
    fs::remove_all(dir);
    fs::create_directories(dir / "dest");
    auto bytesOf = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Cut to 63 % of its length: the item lists of two folders lie past the end;
    // their items come from the node index, and are told as found there.
    std::string cut = bytesOf(cutSource);
    cut.resize(cut.size() * 63 / 100);
    std::ofstream(dir / "cut.pst", std::ios::binary) << cut;
    // One byte of the root block B-tree page changed: its CRC no longer matches
    // and block lookups through it fail.
    std::string crc = bytesOf(crcSource);
    std::uint64_t bbt = 0;
    std::memcpy(&bbt, crc.data() + 240, 8);  // [MS-PST] 2.2.2.5 ROOT.BREFBBT.ib (Unicode)
    crc[bbt + 30] = static_cast<char>(crc[bbt + 30] ^ 0x40);
    std::ofstream(dir / "crc.pst", std::ios::binary) << crc;

    RecordingView view;
    view.pst = {(dir / "cut.pst").string(), (dir / "crc.pst").string()};
    view.dest = platform::withSeparator((dir / "dest").string());
    ASSERT_TRUE(view.log.createAt((dir / "log.txt").string()));
    EXPECT_EQ(ConvertThreadProc(view.request(), view), 1);
    view.log.close();
    const std::string log = bytesOf(dir / "log.txt");
    const std::u16string text =
        fromUtf16le({reinterpret_cast<const std::uint8_t*>(log.data()), log.size()});
    ASSERT_EQ(view.results.size(), 2u);
    const PstFileResult& cutResult = view.results[0];
    EXPECT_EQ(cutResult.saved, 98u);
    EXPECT_EQ(cutResult.recovered, 86u);
    EXPECT_NE(text.find(u"Folder Personal Folders\\Inbox could not be read completely: "),
              std::u16string::npos);
    EXPECT_NE(text.find(u"its items are taken from the node index"), std::u16string::npos);
    EXPECT_NE(text.find(u"was recovered: "), std::u16string::npos);
    EXPECT_NE(text.find(u"found in the node index only"), std::u16string::npos);
    const PstFileResult& crcResult = view.results[1];
    EXPECT_GE(crcResult.failedCount(), 1u);
    bool crcTold = false;
    for (const Failure& w : crcResult.warnings)
        crcTold = crcTold || w.reason.find("CRC mismatch") != std::string::npos;
    EXPECT_TRUE(crcTold);
    EXPECT_NE(text.find(u"CRC mismatch"), std::u16string::npos);
    EXPECT_NE(view.messages.back(), u"Conversion of selected pst files has been completed.");
}

// A damaged block in one message of a store whose strings need no code page:
// the item is written and marked incomplete, and the damage is told for it,
// not for the file as a whole (nothing reads the message before its turn).
TEST(RunOverCorpus, DamageInAMessageIsToldForItsItem) {
    const fs::path source =
        fs::path(CORVALIS_SHARED_DIR) / "corpus/pst/rjohnsondev__java-libpst__passworded.pst";
    if (!fs::exists(source)) GTEST_SKIP() << "corpus not present";
    const fs::path dir = fs::path(::testing::TempDir()) / "run_sampled_damage";
    fs::remove_all(dir);
    fs::create_directories(dir / "dest");
    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 0x17208u);
    bytes[0x17208] = static_cast<char>(bytes[0x17208] ^ 0x40);  // in block 0xD74, a contact's
    std::ofstream(dir / "damaged.pst", std::ios::binary) << bytes;

    RecordingView view;
    view.pst = {(dir / "damaged.pst").string()};
    view.dest = platform::withSeparator((dir / "dest").string());
    ConvertThreadProc(view.request(), view);
    ASSERT_EQ(view.results.size(), 1u);
    const PstFileResult& r = view.results[0];
    EXPECT_EQ(r.saved, 2u);
    EXPECT_EQ(r.incomplete, 1u);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].reason.find("block 0xD74 at offset 0x17200: CRC mismatch"),
              std::string::npos);
    EXPECT_NE(r.warnings[0].path.find(N("Contacts/")), std::string::npos) << r.warnings[0].path;
    EXPECT_NE(r.warnings[0].path.find(".msg"), std::string::npos) << r.warnings[0].path;
}

}  // namespace
