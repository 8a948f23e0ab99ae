#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/item_filter.h"
#include "convert/items_log.h"

using namespace corvalis::convert;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() /
                         ("corvalis-loadfile-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

ItemRow awkwardRow() {
    ItemRow r;
    r.path = "store.pst/Inbox/2015-03-04-10-22-33(1).msg";
    r.size = 12800;
    r.sha256 = std::string(64, 'a');
    r.source = "/data/a, \"b\".pst";
    r.sourceSize = 271360;
    r.nodeId = 0x200024;
    r.entryId = "00000000ABCD";
    r.folder = "Personal Folders\\Inbox";
    r.messageClass = "IPM.Note";
    r.subject = "Line one\r\nline \"two\", with comma; Ünïcødé ✓";
    r.sender = "anna@example.com";
    r.sent = "2015-03-04T10:22:33Z";
    r.messageId = "<x@y>";
    r.recipients = 200;
    r.attachments = 2;
    r.bodySha256 = std::string(64, 'b');
    r.status = kStatusIncomplete;
    r.detail = "recipient 3: block 0x44 is damaged\n";
    return r;
}

void expectSameRow(const ItemRow& a, const ItemRow& b) {
    EXPECT_EQ(formatRow(a, LoadFormat::jsonl), formatRow(b, LoadFormat::jsonl));
}

}  // namespace

// Both formats carry every column through a write and a read, also text with
// commas, quotes, line ends and non-ASCII letters; CSV starts with a BOM and
// the header, each record ends with CRLF; a row without its line end (a run
// killed while writing it) is not read.
TEST(LoadFile, RowsRoundTripInBothFormatsAndACutRowIsIgnored) {
    const fs::path dir = freshFolder("roundtrip");
    for (const char* name : {"items.csv", "items.JSONL"}) {
        const std::string path = (dir / name).string();
        ItemRow failed;
        failed.path = "store.pst/Inbox/2015-03-04-10-22-33(2).msg";
        failed.source = "/data/s.pst";
        failed.status = kStatusFailed;
        failed.detail = "block 0x48: bad CRC";
        {
            ItemsLog log;
            log.open(path);
            ASSERT_TRUE(log.append(awkwardRow()));
        }
        {
            // Opened again: appended, no second header.
            ItemsLog log;
            log.open(path);
            ASSERT_TRUE(log.append(failed));
        }
        const std::string text = slurp(path);
        if (loadFormatOf(path) == LoadFormat::csv) {
            EXPECT_EQ(text.rfind("\xEF\xBB\xBFpath,size,sha256,source,", 0), 0u);
            EXPECT_EQ(text.find("path,", 4), std::string::npos);
            EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
            // A failed item has no file: no size.
            EXPECT_NE(text.find(".msg,,,/data/s.pst"), std::string::npos);
        } else {
            EXPECT_EQ(text.front(), '{');
            EXPECT_NE(text.find("\"size\": null"), std::string::npos);
        }
        std::ofstream(path, std::ios::app)
            << formatRow(awkwardRow(), loadFormatOf(path)).substr(0, 40);

        std::vector<ItemRow> rows;
        const LoadFileStats stats = readLoadFile(path, [&](ItemRow&& r) { rows.push_back(r); });
        ASSERT_EQ(rows.size(), 2u) << name;
        EXPECT_EQ(stats.ignoredLines, 1u) << name;
        expectSameRow(rows[0], awkwardRow());
        expectSameRow(rows[1], failed);
        EXPECT_TRUE(rows[0].listsFile());
        EXPECT_FALSE(rows[1].listsFile());
    }
    fs::remove_all(dir);
}

// Each run's load file gets a name of its own beside the manifest, and the
// destination's load files are found again.
TEST(LoadFile, RunsGetFilesOfTheirOwn) {
    const fs::path dir = freshFolder("runs");
    const std::string dest = dir.string() + "/";
    {
        ItemsLog a, b;
        a.create(dest, "20261214-160000-host-1");
        b.create(dest, "20261214-160000-host-1");
        EXPECT_NE(a.path(), b.path());
        std::vector<std::string> both{a.path(), b.path()};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(loadFilesOf(dest), both);
        EXPECT_TRUE(loadFilesOf(dest + "missing/").empty());
    }
    // Closed first: Windows keeps a removed file that is still open listed
    // in its folder, and the folder then never empties.
    fs::remove_all(dir);
}

TEST(LoadFile, TimesInUtc) {
    EXPECT_EQ(isoUtc(0), "1601-01-01T00:00:00Z");
    EXPECT_EQ(isoUtc(130697473530000000ull), "2015-03-02T05:22:33Z");
    EXPECT_EQ(isoUtc(125911584000000000ull), "2000-01-01T00:00:00Z");
    EXPECT_EQ(isoUtc(125963423999999999ull), "2000-02-29T23:59:59Z");  // leap day, last 100 ns
}

TEST(LoadFile, DuplicateKeys) {
    ItemRow a;
    a.sender = "anna@example.com";
    a.sent = "2015-03-04T10:22:33Z";
    a.subject = "Hello";
    a.messageClass = "IPM.Note";
    a.bodySha256 = std::string(64, 'c');
    ItemRow sameMessage = a;
    ItemRow otherBody = a;
    otherBody.bodySha256 = std::string(64, 'd');
    ItemRow withId = a, sameIdOtherText = otherBody;
    withId.messageId = "<m1@example.com>";
    sameIdOtherText.messageId = " <m1@example.com>";
    ItemRow bare;  // a note with a subject only: too little to tell
    bare.subject = "Hello";
    bare.messageClass = "IPM.StickyNote";

    EXPECT_EQ(duplicateKey(a), duplicateKey(sameMessage));
    EXPECT_NE(duplicateKey(a), duplicateKey(otherBody));
    EXPECT_EQ(duplicateKey(withId), duplicateKey(sameIdOtherText));
    EXPECT_NE(duplicateKey(withId), duplicateKey(a));
    EXPECT_EQ(duplicateKey(bare), "");
}

TEST(ItemFilter, FolderGlobs) {
    using Names = std::vector<std::u16string>;
    struct Case {
        std::u16string glob;
        Names names;
        bool match;
    };
    const Case cases[] = {
        {u"Inbox", {u"Inbox"}, true},
        {u"inbox", {u"INBOX"}, true},
        {u"Inbox", {u"Inbox", u"Projects"}, false},
        {u"Inbox/**", {u"Inbox"}, true},
        {u"Inbox/**", {u"Inbox", u"Projects", u"2015"}, true},
        {u"Inbox/**", {u"Outbox"}, false},
        {u"Inbox/Projects/**", {u"Inbox"}, false},
        {u"**/Projects", {u"Inbox", u"A", u"projects"}, true},
        {u"**/Projects", {u"Projects"}, true},
        {u"**/Projects", {u"Projects", u"X"}, false},
        {u"**", {}, true},
        {u"Inbox", {}, false},
        {u"/Inbox/", {u"Inbox"}, true},
        {u"Pro*s", {u"Projects"}, true},
        {u"Pro?ects", {u"Projects"}, true},
        {u"Pro?ects", {u"Proects"}, false},
        {u"*", {u"Inbox"}, true},
        {u"*", {u"Inbox", u"A"}, false},
        // Letters beyond ASCII, without regard to case.
        {u"Éléments envoyés", {u"ÉLÉMENTS ENVOYÉS"}, true},
        {u"Входящие/**", {u"ВХОДЯЩИЕ", u"Проекты"}, true},
        {u"ΕΙΣΕΡΧΌΜΕΝΑ", {u"Εισερχόμενα"}, true},
        {u"Ordner Ŀ", {u"ordner ŀ"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderGlobMatch(c.glob, c.names), c.match)
            << std::string(c.glob.begin(), c.glob.end());
}

TEST(ItemFilter, FoldersAndClassesTogether) {
    ItemFilter f;
    EXPECT_TRUE(f.empty());
    EXPECT_TRUE(f.folderPasses({u"Anything"}));
    EXPECT_TRUE(f.classPasses(u"IPM.Note"));

    f.folders = {u"Inbox/**", u"Archive"};
    f.excludeFolders = {u"Inbox/Spam/**"};
    f.classes = {u"IPM.Note*", u"IPM.Contact"};
    EXPECT_TRUE(f.folderPasses({u"inbox", u"Projects"}));
    EXPECT_TRUE(f.folderPasses({u"Archive"}));
    EXPECT_FALSE(f.folderPasses({u"Inbox", u"spam", u"old"}));
    EXPECT_FALSE(f.folderPasses({u"Calendar"}));
    EXPECT_TRUE(f.classPasses(u"IPM.Note"));
    EXPECT_TRUE(f.classPasses(u"ipm.note.SMIME"));
    EXPECT_TRUE(f.classPasses(u"IPM.Contact"));
    EXPECT_FALSE(f.classPasses(u"IPM.Contact.Custom"));
    EXPECT_FALSE(f.classPasses(u"IPM.Appointment"));
    EXPECT_FALSE(f.classPasses(u""));
}
