// The store operations over a fake engine: keys and levels, finding folders
// by key, the retry and empty-value rules, titles, dates and saving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../lib/posix_shims.h"
#include "common/cores.h"
#include "common/text.h"
#include "store/store.h"
#include "tests/store/fake_engine.h"

using namespace corvalis;
using namespace corvalis::store;
using corvalis::testing::FakeData;
using corvalis::testing::FakeEngine;
using corvalis::testing::FakeItem;
using corvalis::testing::fileTime;

namespace {

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        data = std::make_shared<FakeData>();
        auto engine = std::make_unique<FakeEngine>();
        engine->stores["/in/a.pst"] = data;
        session = CreateSession(std::move(engine));
    }
    Store open() { return OpenPstStore(session, "/in/a.pst"); }
    // The items of the store's first folder below its root.
    static Items firstFolderItems(const Store& store) {
        return GetFolderItems(GetAt(GetSubfolders(GetRootFolder(store)), 1));
    }
    // An empty folder for the files a test saves.
    static std::filesystem::path emptyFolder(const char* name) {
        const auto dir = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    std::shared_ptr<FakeData> data;
    Session session;
};

// Walks the tree the way the counting pass does and gives every key.
void collectKeys(const Folder& folder, std::vector<std::u16string>& keys) {
    keys.push_back(GetFolderName(folder));
    Folders subs = GetSubfolders(folder);
    for (long k = 1; k <= GetCount(subs); ++k) collectKeys(GetAt(subs, k), keys);
}

TEST_F(StoreTest, KeysAreTheStoreNameThenEachFolderNameJoinedByBackslashes) {
    auto inbox = data->addFolder(data->top, u"Inbox");
    data->addFolder(inbox, u"Projects");
    data->addFolder(data->top, u"Sent Items");
    Store store = open();
    std::vector<std::u16string> keys;
    collectKeys(GetRootFolder(store), keys);
    EXPECT_EQ(keys,
              (std::vector<std::u16string>{u"\\\\Personal Folders", u"\\\\Personal Folders\\Inbox",
                                           u"\\\\Personal Folders\\Inbox\\Projects",
                                           u"\\\\Personal Folders\\Sent Items"}));
    Folder projects = GetFolderByKey(session, u"\\\\Personal Folders\\Inbox\\Projects");
    ASSERT_TRUE(projects);
    EXPECT_EQ(GetFolderLevels(projects),
              (std::vector<std::u16string>{u"Personal Folders", u"Inbox", u"Projects"}));
    EXPECT_FALSE(GetFolderByKey(session, u"\\\\Personal Folders\\Nowhere"));
    EXPECT_FALSE(GetFolderByKey(session, u""));
}

TEST_F(StoreTest, NamesHoldingBackslashesResolveToTheirOwnFolder) {
    // "a\b" directly below the top and "b" below "a" have the same key text;
    // each must still come back once, with its own levels.
    auto ab = data->addFolder(data->top, u"a\\b");
    data->addItem(ab, FakeItem{u"in a\\b"});
    auto a = data->addFolder(data->top, u"a");
    auto b = data->addFolder(a, u"b");
    data->addItem(b, FakeItem{u"in b"});
    data->addItem(b, FakeItem{u"in b too"});
    auto cd = data->addFolder(data->top, u"c\\d");
    data->addItem(cd, FakeItem{u"in c\\d"});

    // Without any walk first, the key is found by comparing whole keys.
    {
        Store kept = open();
        Folder f = GetFolderByKey(session, u"\\\\Personal Folders\\c\\d");
        ASSERT_TRUE(f);
        EXPECT_EQ(GetFolderLevels(f), (std::vector<std::u16string>{u"Personal Folders", u"c\\d"}));
        EndSession(session);
    }
    Store store = open();
    std::vector<std::u16string> keys;
    collectKeys(GetRootFolder(store), keys);
    const std::u16string key = u"\\\\Personal Folders\\a\\b";
    ASSERT_EQ(std::count(keys.begin(), keys.end(), key), 2);
    Folder first = GetFolderByKey(session, key);
    Folder second = GetFolderByKey(session, key);
    EXPECT_EQ(GetFolderLevels(first), (std::vector<std::u16string>{u"Personal Folders", u"a\\b"}));
    EXPECT_EQ(GetCount(GetFolderItems(first)), 1);
    EXPECT_EQ(GetFolderLevels(second),
              (std::vector<std::u16string>{u"Personal Folders", u"a", u"b"}));
    EXPECT_EQ(GetCount(GetFolderItems(second)), 2);
}

TEST_F(StoreTest, SiblingsOfTheSameNameAreEachGivenOnce) {
    auto one = data->addFolder(data->top, u"Inbox");
    data->addItem(one, FakeItem{u"x"});
    auto two = data->addFolder(data->top, u"Inbox");
    data->addItem(two, FakeItem{u"y"});
    data->addItem(two, FakeItem{u"z"});
    Store store = open();
    std::vector<std::u16string> keys;
    collectKeys(GetRootFolder(store), keys);
    EXPECT_EQ(GetCount(GetFolderItems(GetFolderByKey(session, keys[1]))), 1);
    EXPECT_EQ(GetCount(GetFolderItems(GetFolderByKey(session, keys[2]))), 2);
}

TEST_F(StoreTest, ADamagedTreeIsWalkedAsATree) {
    auto a = data->addFolder(data->top, u"a");
    auto b = data->addFolder(a, u"b");
    data->folders[b].children.push_back(data->top);  // a cycle back to the top
    data->folders[b].children.push_back(a);          // and to its own parent
    auto c = data->addFolder(a, u"c");
    data->folders[b].children.push_back(c);  // c listed under a second parent
    data->folders[a].children.push_back(b);  // b listed twice
    Store store = open();
    std::vector<std::u16string> keys;
    collectKeys(GetRootFolder(store), keys);
    EXPECT_EQ(keys, (std::vector<std::u16string>{
                        u"\\\\Personal Folders", u"\\\\Personal Folders\\a",
                        u"\\\\Personal Folders\\a\\b", u"\\\\Personal Folders\\a\\c"}));
}

TEST_F(StoreTest, AFailedCallIsMadeOnceMoreThenGivesTheEmptyValue) {
    auto inbox = data->addFolder(data->top, u"Inbox");
    data->addItem(inbox, FakeItem{u"x"});
    Store store = open();
    Folder root = GetRootFolder(store);
    Folder f = GetAt(GetSubfolders(root), 1);

    data->failures["items"] = 1;
    EXPECT_EQ(GetCount(GetFolderItems(f)), 1);
    data->failures["items"] = 2;
    Items none = GetFolderItems(f);
    EXPECT_FALSE(none);
    EXPECT_EQ(GetCount(none), 0);
    EXPECT_FALSE(GetAt(none, 1));

    data->failures["subfolders"] = 2;
    EXPECT_FALSE(GetSubfolders(root));

    data->failures["topFolder"] = 2;
    EXPECT_FALSE(GetRootFolder(store));

    // An absent object gives the empty value everywhere.
    EXPECT_EQ(GetFolderName(Folder{}), u"");
    EXPECT_EQ(GetCount(Folders{}), 0);
    EXPECT_EQ(GetItemTitle(Item{}), u"");
    EXPECT_FALSE(GetRootFolder(Store{}));
    EXPECT_FALSE(GetSessionActive(Session{}));
    EXPECT_EQ(GetSessionString(Session{}), u"");
}

TEST_F(StoreTest, FolderEntriesAreFetchedUpToThreeTimesAndTheThirdFailureReachesTheCaller) {
    data->addFolder(data->top, u"Inbox");
    Store store = open();
    Folders subs = GetSubfolders(GetRootFolder(store));
    data->failures["folderName"] = 2;
    EXPECT_TRUE(GetAt(subs, 1));
    data->failures["folderName"] = 3;
    EXPECT_ANY_THROW(GetAt(subs, 1));
    EXPECT_ANY_THROW(GetAt(subs, 2));  // out of range is a failure too
}

TEST_F(StoreTest, TheItemDateIsReadOnceAndItsFailureReachesTheCaller) {
    auto inbox = data->addFolder(data->top, u"Inbox");
    data->addItem(inbox, FakeItem{u"x", u"IPM.Note", fileTime(2012, 5, 14, 10, 22, 33)});
    Store store = open();
    Item item = GetAt(firstFolderItems(store), 1ul);
    data->failures["summary"] = 1;
    EXPECT_ANY_THROW(GetItemAltDate(item));
    EXPECT_EQ(GetItemAltDate(item).format("%Y-%m-%d %H:%M:%S"), "2012-05-14 10:22:33");
}

TEST_F(StoreTest, TitleAndDateFallBackInOrder) {
    auto f = data->addFolder(data->top, u"Inbox");
    const auto t1 = fileTime(2001, 1, 1), t2 = fileTime(2002, 2, 2), t3 = fileTime(2003, 3, 3),
               t4 = fileTime(2004, 4, 4);
    data->addItem(f, FakeItem{u"Subject", u"IPM.Note", t1, t2, t3, t4});
    data->addItem(f, FakeItem{u"", u"IPM.Contact", std::nullopt, t2, t3, t4});
    data->addItem(f, FakeItem{u"", u"", std::nullopt, std::nullopt, t3, t4});
    data->addItem(f, FakeItem{u"x", u"", std::nullopt, std::nullopt, std::nullopt, t4});
    data->addItem(f, FakeItem{u"x", u"", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    Store store = open();
    Items items = firstFolderItems(store);
    struct Row {
        const char16_t* title;
        const char* date;
    } rows[] = {{u"Subject", "2001-01-01"},
                {u"IPM.Contact", "2002-02-02"},
                {u"IPM", "2003-03-03"},
                {u"x", "2004-04-04"},
                {u"x", ""}};
    for (unsigned long i = 1; i <= 5; ++i) {
        Item item = GetAt(items, i);
        EXPECT_EQ(GetItemTitle(item), rows[i - 1].title) << i;
        EXPECT_EQ(GetItemAltDate(item).format("%Y-%m-%d"), rows[i - 1].date) << i;
    }
    EXPECT_FALSE(GetItemAltDate(GetAt(items, 5ul)).isValid());
    // An item whose summary cannot be read still has a title, so it is not
    // dropped unnoticed: the save says what is wrong.
    data->failures["summary"] = 2;
    EXPECT_EQ(GetItemTitle(GetAt(items, 1ul)), u"IPM");
}

TEST_F(StoreTest, SaveItemAsSaysWhyItFailed) {
    auto f = data->addFolder(data->top, u"Inbox");
    data->addItem(f, FakeItem{u"ok"});
    FakeItem broken{u"broken"};
    broken.saveFails = "attachment table damaged at node 0x1234";
    data->addItem(f, broken);
    Store store = open();
    Items items = firstFolderItems(store);
    const auto dir = emptyFolder("store_save");

    data->failures["saveMsg"] = 1;  // one failure is retried
    SaveStatus ok = SaveItemAs(GetAt(items, 1ul), (dir / "1.msg").string(), kMsgUnicode);
    EXPECT_TRUE(ok.saved) << ok.reason;

    SaveStatus bad = SaveItemAs(GetAt(items, 2ul), (dir / "2.msg").string(), kMsgUnicode);
    EXPECT_FALSE(bad.saved);
    EXPECT_EQ(bad.reason, "attachment table damaged at node 0x1234");

    // A file already there is kept, not overwritten.
    SaveStatus again = SaveItemAs(GetAt(items, 1ul), (dir / "1.msg").string(), kMsgUnicode);
    EXPECT_FALSE(again.saved);
    EXPECT_NE(again.reason.find("not overwritten"), std::string::npos);

    SaveStatus wrongType = SaveItemAs(GetAt(items, 1ul), (dir / "3.msg").string(), 3);
    EXPECT_FALSE(wrongType.saved);
    EXPECT_FALSE(wrongType.reason.empty());
    EXPECT_FALSE(SaveItemAs(Item{}, (dir / "4.msg").string(), kMsgUnicode).saved);
}

TEST_F(StoreTest, AnItemIsReadOnceForItsTitleDateAndFile) {
    struct Case {
        const char* what;
        std::map<std::string, int> failures;
        std::map<std::string, int> calls;  // expected, per engine operation
    } cases[] = {
        {"sound item", {}, {{"openItem", 1}, {"summary", 1}, {"saveMsg", 1}}},
        {"title read fails once: read anew",
         {{"summary", 1}},
         {{"openItem", 2}, {"summary", 2}, {"saveMsg", 1}}},
        {"whole read fails once: read anew",
         {{"saveMsg", 1}},
         {{"openItem", 2}, {"summary", 1}, {"saveMsg", 2}}},
    };
    auto f = data->addFolder(data->top, u"Inbox");
    data->addItem(f, FakeItem{u"x", u"IPM.Note", fileTime(2012, 5, 14)});
    Store store = open();
    Items items = firstFolderItems(store);
    const auto dir = emptyFolder("store_once");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, int> calls;
        data->hook = [&](const std::string& op, NodeId) { ++calls[op]; };
        data->failures = c.failures;
        Item item = GetAt(items, 1ul);
        EXPECT_EQ(GetItemTitle(item), u"x");
        EXPECT_EQ(GetItemAltDate(item).format("%Y-%m-%d"), "2012-05-14");
        const auto path = dir / (std::string(c.what) + ".msg");
        EXPECT_TRUE(SaveItemAs(item, path.string(), kMsgUnicode).saved);
        EXPECT_EQ(calls, c.calls);
    }
}

// While the item in hand is written the store reads the next ones on a
// thread of its own (where the machine has a core to spare).
TEST_F(StoreTest, ReadingAheadGivesEachItemItsOwnReadAndWritesNothingAhead) {
    data->readAhead = true;
    auto f = data->addFolder(data->top, u"Inbox");
    for (int k = 1; k <= 30; ++k) {
        FakeItem it{u"item " + fromUtf8(std::to_string(k)), u"IPM.Note", fileTime(2000 + k, 1, 1)};
        it.warnings = {"met in item " + std::to_string(k)};
        data->addItem(f, it);
    }
    const auto dir = emptyFolder("store_ahead");
    {
        Store store = open();
        Items items = firstFolderItems(store);
        TakeWarnings(store);
        // Stop after the tenth: what was read ahead of it is dropped unwritten.
        for (unsigned long i = 1; i <= 10; ++i) {
            SCOPED_TRACE(i);
            Item item = GetAt(items, i);
            EXPECT_EQ(GetItemTitle(item), u"item " + fromUtf8(std::to_string(i)));
            EXPECT_EQ(GetItemAltDate(item).format("%Y"), std::to_string(2000 + i));
            EXPECT_TRUE(TakeWarnings(store).empty());
            SaveStatus s =
                SaveItemAs(item, (dir / (std::to_string(i) + ".msg")).string(), kMsgUnicode);
            EXPECT_TRUE(s.saved) << s.reason;
            EXPECT_EQ(s.warnings, std::vector<std::string>{"met in item " + std::to_string(i)});
        }
        EXPECT_TRUE(TakeWarnings(store).empty());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 10);
    EXPECT_EQ(data->savedPaths.size(), 10u);
}

TEST_F(StoreTest, ItemsThatAreNotSavedAreNotReadWholeAhead) {
    data->readAhead = true;
    auto f = data->addFolder(data->top, u"Inbox");
    for (int k = 1; k <= 40; ++k)
        data->addItem(f, FakeItem{u"x", u"IPM.Note", fileTime(2001, 1, 1)});
    std::mutex mutex;
    int wholeReads = 0;
    data->hook = [&](const std::string& op, NodeId) {
        std::lock_guard<std::mutex> lock(mutex);
        wholeReads += op == "saveMsg";
    };
    const auto dir = emptyFolder("store_filtered");
    {
        Store store = open();
        Items items = firstFolderItems(store);
        // The first item is saved, the date filter leaves out every other.
        for (unsigned long i = 1; i <= 40; ++i) {
            Item item = GetAt(items, i);
            // Time to read ahead (which the bound below holds without).
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(GetItemTitle(item), u"x");
            GetItemAltDate(item);
            if (i == 1) {
                EXPECT_TRUE(SaveItemAs(item, (dir / "1.msg").string(), kMsgUnicode).saved);
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_LE(wholeReads, 12);  // the item saved and what was queued behind it
}

// Reading ahead takes a core of its own, so it runs only while the run's
// cores are not all in use: each worker holding one (between its files too),
// or else each store open. A worker's own store is within its held core.
// Another run's workers count against that run's budget only.
TEST_F(StoreTest, ReadingAheadRunsOnlyOnACoreNoWorkerOfTheRunHolds) {
    const unsigned cores = availableCores();
    if (cores < 2) GTEST_SKIP() << "one core: nothing is ever read ahead";
    data->readAhead = true;
    auto f = data->addFolder(data->top, u"Inbox");
    for (int k = 1; k <= 30; ++k)
        data->addItem(f, FakeItem{u"x", u"IPM.Note", fileTime(2001, 1, 1)});
    struct Case {
        const char* what;
        unsigned othersHolding;  // workers of other sessions, between their files
        bool sameRun;            // those workers are of this session's run
        bool holds;              // this session's worker holds a core
        bool readsAhead;
    } cases[] = {
        {"all cores held by the run's other workers", cores, true, false, false},
        {"the last core taken by this store", cores - 1, true, false, false},
        {"this worker's store within its held core", cores - 2, true, true, true},
        {"a core left free", cores - 2, true, false, true},
        {"all cores held by another run's workers", cores, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto runCores = std::make_shared<CoreBudget>(cores);
        auto otherRunCores = std::make_shared<CoreBudget>(cores);
        auto engine = std::make_unique<FakeEngine>();
        engine->stores["/in/a.pst"] = data;
        Session own = CreateSession(std::move(engine), runCores);
        std::vector<Session> others;
        std::vector<std::unique_ptr<CoreHold>> holds;
        for (unsigned k = 0; k < c.othersHolding; ++k) {
            others.push_back(CreateSession(std::make_unique<FakeEngine>(),
                                           c.sameRun ? runCores : otherRunCores));
            holds.push_back(std::make_unique<CoreHold>(others.back()));
        }
        std::optional<CoreHold> ownHold;
        if (c.holds) ownHold.emplace(own);
        std::mutex mutex;
        bool elsewhere = false;
        const auto self = std::this_thread::get_id();
        data->hook = [&](const std::string&, NodeId) {
            std::lock_guard<std::mutex> lock(mutex);
            elsewhere = elsewhere || std::this_thread::get_id() != self;
        };
        const auto dir = emptyFolder("store_cores");
        {
            Store store = OpenPstStore(own, "/in/a.pst");
            Items items = firstFolderItems(store);
            for (unsigned long i = 1; i <= 30; ++i) {
                Item item = GetAt(items, i);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_TRUE(
                    SaveItemAs(item, (dir / (std::to_string(i) + ".msg")).string(), kMsgUnicode)
                        .saved);
            }
        }
        data->hook = nullptr;
        EXPECT_EQ(elsewhere, c.readsAhead);
    }
}

TEST_F(StoreTest, SessionOpensStoresAndEnds) {
    EXPECT_FALSE(GetSessionString(session).empty());
    EXPECT_FALSE(GetSessionActive(session));
    std::string why;
    EXPECT_FALSE(OpenPstStore(session, "/in/missing.pst", &why));
    EXPECT_NE(why.find("/in/missing.pst"), std::string::npos);
    EXPECT_FALSE(GetSessionActive(session));
    Store store = OpenPstStore(session, "/in/a.pst", &why);
    EXPECT_TRUE(store);
    EXPECT_TRUE(GetSessionActive(session));
    EndSession(session);
    EXPECT_FALSE(GetSessionActive(session));
    EXPECT_TRUE(GetRootFolder(store));  // the store itself stays readable
}

TEST(RealEngine, AFileThatIsNotAPstIsNotOpenedAndTheReasonNamesIt) {
    const auto path = std::filesystem::path(::testing::TempDir()) / "not-a-store.pst";
    { std::ofstream(path) << "this is no PST file"; }
    Session session = CreateSession();
    EXPECT_FALSE(GetSessionString(session).empty());
    std::string why;
    EXPECT_FALSE(OpenPstStore(session, path.string(), &why));
    EXPECT_NE(why.find("not-a-store.pst"), std::string::npos) << why;
    why.clear();
    EXPECT_FALSE(OpenPstStore(session, ::testing::TempDir(), &why));  // a folder
    EXPECT_FALSE(why.empty());
}

}  // namespace
