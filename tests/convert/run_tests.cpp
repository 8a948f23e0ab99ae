// The conversion run over a fake store (and over a corpus PST when the shared
// corpus is there): log texts byte for byte, status texts, the calls on the
// view, Stop, unreadable files and failed saves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/session_log.h"
#include "common/text.h"
#include "convert/convert_run.h"
#include "tests/store/fake_engine.h"

using namespace corvalis;
using namespace corvalis::convert;
using corvalis::testing::FakeData;
using corvalis::testing::FakeEngine;
using corvalis::testing::FakeItem;
using corvalis::testing::fileTime;
namespace fs = std::filesystem;

namespace {

class RecordingView : public ConvertView {
  public:
    std::atomic<int> running{1};
    std::vector<std::string> pst;
    std::string dest;
    DateRangeList ranges;
    SessionLog log;
    bool checked = false;
    OleDate now = OleDate::fromCivil(2015, 3, 4, 10, 30, 0);

    std::vector<std::string> calls;
    std::vector<std::u16string> statuses, messages;
    std::vector<PstFileResult> results;

    std::atomic<int>& processRunning() override { return running; }
    int pstCount() override { return static_cast<int>(pst.size()); }
    std::string pstPath(int row) override { return pst.at(static_cast<std::size_t>(row)); }
    std::string destinationFolder() override { return dest; }
    const DateRangeList& dateRanges() override { return ranges; }
    SessionLog* sessionLog() override { return &log; }
    OleDate currentTime() override { return now; }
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
    void pstFileDone(const PstFileResult& r) override { results.push_back(r); }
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
        view.dest = (dir / "dest").string() + "/";
        ASSERT_TRUE(view.log.createAt((dir / "log.txt").string()));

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

    int run() {
        return ConvertThreadProc(view, [this] {
            auto engine = std::make_unique<FakeEngine>();
            engine->stores["/in/one.pst"] = one;
            engine->stores["/in/two.pst"] = two;
            if (!sessionText) engine->text.clear();
            return store::CreateSession(std::move(engine));
        });
    }

    // The log as text, after the BOM and the header of stars.
    std::u16string logText() {
        view.log.close();
        std::ifstream in(dir / "log.txt", std::ios::binary);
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
        const std::u16string inbox = out + u"/Mailbox/Inbox/";
        return u"/in/one.pst File is processing.\r\n " + out + u" output directory created.\r\n " +
               u"Total number of emails in pst file: [3]\r\n"
               u"Parsing folder Mailbox\r\n"
               u"Parsing folder Mailbox\\Inbox\r\n" +
               inbox + u" path created.\r\n" +
               u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" + inbox +
               u"2012-05-14-10-22-33(1).msg is saving.\r\n" + inbox +
               u"2012-05-14-10-22-33(2).msg is saving.\r\n" +
               u"Parsing folder Mailbox\\Inbox\\Projects\r\n" + inbox +
               u"Projects/ path created.\r\n" +
               u"Number of emails in folder: Mailbox\\Inbox\\Projects[1]\r\n" + inbox +
               u"Projects/2013-01-02-03-04-05(1).msg is saving.\r\n" +
               u"Parsing folder Mailbox\\Empty\r\n"
               u"/in/one.pst File Processing completed.\r\n ";
    }

    static constexpr const char16_t* kStart =
        u"Conversion process start for pst file at: Wednesday, March 04, 2015, 10-30-00\r\n";
    static constexpr const char16_t* kEnd = u"Conversion of pst files completed.\r\n";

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
                             second + u"/Second/ path created.\r\n" +
                             u"Number of emails in folder: Second[1]\r\n" + second +
                             u"/Second/2014-07-08-09-10-11(1).msg is saving.\r\n" +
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
    EXPECT_EQ(view.results[2].outputFolder, view.dest + "0one.pst/");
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
    const std::u16string inbox = out + u"/Mailbox/Inbox/";
    EXPECT_EQ(
        logText(),
        kStart +
            (u"/in/one.pst File is processing.\r\n " + out + u" output directory created.\r\n ") +
            u"Total number of emails in pst file: [5]\r\n"
            u"Parsing folder Mailbox\r\n"
            u"Parsing folder Mailbox\\Inbox\r\n" +
            inbox + u" path created.\r\n" + u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" +
            u"Parsing folder Mailbox\\Inbox\\Projects\r\n" + inbox +
            u"Projects/ path created.\r\n" +
            u"Number of emails in folder: Mailbox\\Inbox\\Projects[3]\r\n" + inbox +
            u"Projects/2013-01-02-03-04-05(1).msg is saving.\r\n" + inbox +
            u"Projects/2013-06-01-00-00-00(3).msg is saving.\r\n" +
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
    EXPECT_EQ(ConvertThreadProc(other, [] { return store::Session{}; }), 0);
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
    const std::u16string inbox = d() + u"one.pst/Mailbox/Inbox/";
    EXPECT_NE(
        text.find(inbox +
                  u"2012-05-14-10-22-33(1).msg could not be saved: No space left on device\r\n" +
                  inbox + u"2012-05-14-10-22-33(2).msg is saving.\r\n"),
        std::u16string::npos);
    EXPECT_EQ(text.find(inbox + u"2012-05-14-10-22-33(1).msg is saving."), std::u16string::npos);
    ASSERT_EQ(view.results[0].failures.size(), 1u);
    EXPECT_EQ(view.results[0].failures[0].path,
              view.dest + "one.pst/Mailbox/Inbox/2012-05-14-10-22-33(1).msg");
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
    const std::u16string inbox = d() + u"one.pst/Mailbox/Inbox/";
    const std::u16string text = logText();
    EXPECT_NE(text.find(inbox + u"Invalid DateTime(1).msg is saving.\r\n" + inbox +
                        u"2012-05-14-10-22-33(2).msg is saving.\r\n"),
              std::u16string::npos);

    // With a filter the item cannot be placed: reported, not counted as filtered out.
    RecordingView filtered;
    filtered.pst = {"/in/one.pst"};
    filtered.dest = view.dest + "filtered/";
    fs::create_directories(filtered.dest);
    filtered.ranges = {{OleDate::fromCivil(2000, 1, 1), OleDate::fromCivil(2020, 1, 1)}};
    one->failures["summary"] = 3;
    EXPECT_EQ(ConvertThreadProc(filtered,
                                [this] {
                                    auto engine = std::make_unique<FakeEngine>();
                                    engine->stores["/in/one.pst"] = one;
                                    return store::CreateSession(std::move(engine));
                                }),
              1);
    ASSERT_EQ(filtered.results.size(), 1u);
    ASSERT_EQ(filtered.results[0].failures.size(), 1u);
    EXPECT_EQ(filtered.results[0].failures[0].path,
              filtered.dest + "one.pst/Mailbox/Inbox/Invalid DateTime(1).msg");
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
                             kEnd);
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
    const std::u16string inbox = d() + u"one.pst/Mailbox/Inbox/";
    EXPECT_EQ(logText(), kStart +
                             (u"/in/one.pst File is processing.\r\n " + d() +
                              u"one.pst output directory created.\r\n ") +
                             u"Total number of emails in pst file: [3]\r\n"
                             u"Parsing folder Mailbox\r\n"
                             u"Parsing folder Mailbox\\Inbox\r\n" +
                             inbox + u" path created.\r\n" +
                             u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" + inbox +
                             u"2012-05-14-10-22-33(1).msg is saving.\r\n" +
                             u"/in/one.pst File Processing completed.\r\n " + kEnd);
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
    EXPECT_TRUE(fs::is_regular_file(out / "Back\\Slash" / "2011-01-03-00-00-00(1).msg"));
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dir / "dest"))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"one.pst"});
    // The log keeps showing the store's own names.
    EXPECT_NE(logText().find(u"Parsing folder Mailbox\\..\\../../escape\r\n"),
              std::u16string::npos);
}

TEST_F(RunTest, SiblingsOfOneNameShareAFolderWithoutOverwritingEachOther) {
    auto again = one->addFolder(one->top, u"Inbox");
    one->addItem(again, FakeItem(u"Other", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)));
    one->addItem(again, FakeItem(u"Third", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 34)));
    view.pst = {"/in/one.pst"};
    EXPECT_EQ(run(), 1);
    const std::u16string text = logText();
    const std::u16string inbox = d() + u"one.pst/Mailbox/Inbox/";
    // Each folder is processed once, in key order; the second folder's first
    // item would land on the first folder's file and is refused, not written over.
    EXPECT_NE(text.find(u"Number of emails in folder: Mailbox\\Inbox[2]\r\n" + inbox +
                        u"2012-05-14-10-22-33(1).msg could not be saved: "),
              std::u16string::npos);
    EXPECT_NE(text.find(inbox + u"2012-05-14-10-22-34(2).msg is saving.\r\n"),
              std::u16string::npos);
    ASSERT_EQ(view.results[0].failures.size(), 1u);
    EXPECT_NE(view.results[0].failures[0].reason.find("not overwritten"), std::string::npos);
    EXPECT_EQ(view.results[0].saved, 4u);
    std::ifstream first(dir / "dest/one.pst/Mailbox/Inbox/2012-05-14-10-22-33(1).msg");
    std::string content((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "msg " + std::to_string(itemA));
}

// A resumed file goes on in its folder: a .msg file an earlier run finished is
// kept and counted; one whose name outlived its data (a machine crash) is
// written again; a name this run already used (siblings of one name) is not
// taken for the earlier run's and its failure is still reported.
TEST_F(RunTest, AResumedFileKeepsWholeMsgFilesAndRewritesTheRest) {
    auto again = one->addFolder(one->top, u"Inbox");
    one->addItem(again, FakeItem(u"Other", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)));
    view.pst = {"/in/one.pst"};
    const fs::path inbox = dir / "dest/one.pst/Mailbox/Inbox";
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
    options.outputFolder = (dir / "dest/one.pst").string() + "/";
    options.reused = true;
    options.keepExisting = true;
    const PstFileResult r = ConvertPstFile(view, session, 0, view.dest, options);

    for (const Case& c : cases) {
        std::ifstream in(inbox / c.name, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.kept)
            EXPECT_EQ(now, c.before) << c.name;
        else
            EXPECT_EQ(now.rfind("msg ", 0), 0u) << c.name << " not written again";
    }
    EXPECT_EQ(r.keptFromBefore, 1u);
    EXPECT_EQ(r.saved, 3u);
    // The second Inbox's item lands on the name the first Inbox's item had.
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].reason.find("not overwritten"), std::string::npos);
    const std::u16string text = logText();
    EXPECT_NE(text.find(d() + u"one.pst output directory resumed.\r\n "), std::u16string::npos);
    EXPECT_NE(text.find(fromUtf8((inbox / cases[0].name).string()) + u" was saved before.\r\n"),
              std::u16string::npos);
}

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
    view.dest = (dir / "dest").string() + "/";
    ASSERT_TRUE(view.log.createAt((dir / "log.txt").string()));
    EXPECT_EQ(ConvertThreadProc(view), 1);
    view.log.close();
    std::ifstream in(dir / "log.txt", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string p = fromUtf8(pst.string());
    const std::u16string out = fromUtf8(view.dest) + u"hughbe__PstReader__four_nesting_levels.pst";
    const std::u16string inbox = out + u"/pst-test-2@aranetic.com/Inbox/";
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

}  // namespace
