// The message layout: property streams and their Size rules, recipients,
// attachments and embedded messages, the named-property map, string
// conversion, determinism, safe writing, and independent readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "../lib/posix_shims.h"
#include "common/byte_reader.h"
#include "common/crc32.h"
#include "common/text.h"
#include "msg/cfb_reader.h"
#include "msg/msg_writer.h"
#include "msg/named_props.h"
#include "msg_test_util.h"

using namespace corvalis;
using namespace corvalis::mapi;
using namespace corvalis::msgtest;
namespace fs = std::filesystem;
using msg::cfb::Reader;

namespace {

// Two name-space GUIDs other than the implicit PS_MAPI and PS_PUBLIC_STRINGS, so they must appear
// in the GUID stream; kPsCommon also serves as the CLSID of the OLE storage in the attachment
// test.
constexpr Guid kPsCommon = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr Guid kPsInternetHeaders = {0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Copies a byte span, such as a GUID, into a string so it can be compared with a slice of a
// stream.
std::string stringOf(std::span<const std::uint8_t> b) {
    return std::string(b.begin(), b.end());
}

// mkdtemp makes a fresh, uniquely named folder per test; the destructor removes it with everything
// in it, so no test sees another's files.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/msgtest-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// Reads the whole file in binary mode so it can be compared byte for byte with buildMsg's output.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The boolean takes four bytes here, the first being 0 or 1, matching the entry value 1 the layout
// test expects.
Property booleanOf(std::uint16_t id, bool v) {
    Property p;
    p.tag = tag(id, PT_BOOLEAN);
    p.value = {std::uint8_t(v), 0, 0, 0};
    return p;
}

// Every message built here starts with MessageClass IPM.Note, so tests list only the properties
// they examine.
Message withProps(std::vector<Property> props) {
    Message m;
    m.props.push_back(unicode(pid::MessageClass, u"IPM.Note"));
    for (auto& p : props) m.props.push_back(std::move(p));
    return m;
}

}  // namespace

// One property of each kind goes into the top message; then each root entry is checked for flags 6
// and its Size or value, and each variable-length or multi-valued one for its stream.
TEST(MsgLayout, PropertyStreamEntriesAndSizeRules) {
    Property mvLong;
    mvLong.tag = tag(0x6802, PT_LONG | MV_FLAG);
    mvLong.values = {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}};
    Property mvString;
    mvString.tag = tag(0x3A54, PT_UNICODE | MV_FLAG);
    for (auto s : {u"one", u"", u"three"}) {
        std::string b = toUtf16le(s);
        mvString.values.emplace_back(b.begin(), b.end());
    }
    Property mvString8;
    mvString8.tag = tag(0x3A55, PT_STRING8 | MV_FLAG);
    mvString8.values = {{'a', 'b'}, {0xE9}};
    Property mvBinary;
    mvBinary.tag = tag(0x3A56, PT_BINARY | MV_FLAG);
    mvBinary.values = {{1, 2, 3}, {}};
    Property time;
    time.tag = tag(pid::CreationTime, PT_SYSTIME);
    time.value = {1, 2, 3, 4, 5, 6, 7, 8};
    Property boolean;
    boolean.tag = tag(0x0E1F, PT_BOOLEAN);
    boolean.value = {1, 0, 0, 0};
    Property clsid;
    clsid.tag = tag(0x6803, PT_CLSID);
    clsid.value.assign(16, 0xAB);
    // The string8 "plain" must become PT_UNICODE, and the empty SubjectPrefix and empty binary
    // must still get entries.
    Message m = withProps({unicode(pid::Subject, u"Sübject"), unicode(pid::SubjectPrefix, u""),
                           string8(0x0E1D, "plain"), binary(0x0071, std::string("\0\1\2", 3)),
                           binary(0x3009, ""), i32(pid::MessageFlags, 0x12345678), time, boolean,
                           clsid, mvLong, mvString, mvString8, mvBinary});
    std::string file = msg::buildMsg(m);
    Reader r(bytes(file));
    auto ps = readProps(r, "", 32);
    EXPECT_EQ(ps.header, std::string(32, '\0'));  // no recipients or attachments

    struct Want {
        std::uint32_t tag;
        std::uint32_t size;   // Size field (variable) or value (fixed)
        std::string content;  // stream contents for variable-length ones
    };
    // Sizes traced: "Sübject" is 7 UTF-16 units, 14 bytes plus a 2-byte terminator, so 16; "plain"
    // gives 12; binaries count no terminator. Multi-valued sizes count per element: 3 longs are
    // 12; 3 strings give 12, one 4-byte length each, listing 8, 2 and 12 for "one", "" and "three"
    // with terminators; 2 binaries give 16, 8 bytes each holding the length then four zeros.
    const Want want[] = {
        {tag(pid::Subject, PT_UNICODE), 16, toUtf16le(u"Sübject")},
        {tag(pid::SubjectPrefix, PT_UNICODE), 2, ""},
        {tag(0x0E1D, PT_UNICODE), 12, toUtf16le(u"plain")},  // was PT_STRING8
        {tag(0x0071, PT_BINARY), 3, std::string("\0\1\2", 3)},
        {tag(0x3009, PT_BINARY), 0, ""},
        {tag(pid::MessageFlags, PT_LONG), 0x12345678, ""},
        {tag(0x0E1F, PT_BOOLEAN), 1, ""},
        {tag(0x6803, PT_CLSID), 16, std::string(16, '\xAB')},
        {tag(0x6802, PT_LONG | MV_FLAG), 12, std::string("\1\0\0\0\2\0\0\0\3\0\0\0", 12)},
        {tag(0x3A54, PT_UNICODE | MV_FLAG), 12, std::string("\x08\0\0\0\x02\0\0\0\x0C\0\0\0", 12)},
        {tag(0x3A55, PT_UNICODE | MV_FLAG), 8, std::string("\x06\0\0\0\x04\0\0\0", 8)},
        {tag(0x3A56, PT_BINARY | MV_FLAG), 16, std::string("\3\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(testing::Message() << std::hex << w.tag);
        ASSERT_TRUE(ps.entries.count(w.tag));
        EXPECT_EQ(ps.entries[w.tag].flags, 6u);
        EXPECT_EQ(ps.entries[w.tag].size(), w.size);
        char name[32];
        // Stream names are __substg1.0_ followed by the full tag as eight upper-case hex digits.
        std::snprintf(name, sizeof name, "__substg1.0_%08X", w.tag);
        // Fixed-size single values live only in the entry, so no stream may exist for them;
        // PT_CLSID is fixed-size yet keeps a 16-byte stream.
        if (fixedSize(propType(w.tag)) && !isMultiValued(propType(w.tag)) &&
            propType(w.tag) != PT_CLSID)
            EXPECT_FALSE(exists(r, name));
        else
            EXPECT_EQ(stream(r, name), w.content);
    }
    // The SYSTIME bytes 01 to 08 are read back as one little-endian 64-bit value.
    EXPECT_EQ(ps.entries[tag(pid::CreationTime, PT_SYSTIME)].value, 0x0807060504030201ull);
    // The converted property leaves no entry under its original PT_STRING8 tag.
    EXPECT_FALSE(ps.entries.count(tag(0x0E1D, PT_STRING8)));
    // Multi-valued element streams: strings with their terminator.
    EXPECT_EQ(utf16(stream(r, "__substg1.0_3A54101F-00000000")), std::u16string(u"one\0", 4));
    // An empty string element still holds its 2-byte terminator.
    EXPECT_EQ(stream(r, "__substg1.0_3A54101F-00000001"), std::string(2, '\0'));
    EXPECT_EQ(utf16(stream(r, "__substg1.0_3A55101F-00000001")), std::u16string(u"\u00E9\0", 2));
    EXPECT_EQ(stream(r, "__substg1.0_3A561102-00000000"), "\1\2\3");
    EXPECT_EQ(stream(r, "__substg1.0_3A561102-00000001"), "");
    // Entries are sorted by tag.
    std::string raw = stream(r, "__properties_version1.0");
    // Entries begin after the 32-byte header, so the first pair compared is at offsets 32 and 48;
    // strictly increasing tags also rule out duplicates.
    ByteReader br(bytes(raw));
    for (std::size_t off = 48; off < raw.size(); off += 16)
        EXPECT_LT(br.u32(off - 16), br.u32(off));
    // The root carries the message CLSID {00020D0B-0000-0000-C000-000000000046}.
    EXPECT_EQ(r.entries()[0].clsid[0], 0x0B);
    EXPECT_EQ(r.entries()[0].clsid[1], 0x0D);
    EXPECT_EQ(r.entries()[0].clsid[15], 0x46);
}

// Each case is written as the subject and as a recipient's display name under the given codepage;
// both must come out as PT_UNICODE streams with no 8-bit stream left.
TEST(MsgLayout, String8IsDecodedWithTheMessageCodepage) {
    struct Case {
        std::uint32_t codepage;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {1252, "caf\xE9", u"café"},
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"Привет"},
        {932, "\x83\x65\x83\x58\x83\x67", u"テスト"},
        {1252, std::string("trailing\0\0", 10), u"trailing"},
        // ASCII, widened in blocks of sixteen or eight bytes and the rest one by one.
        {1252, "exactly8", u"exactly8"},
        {1252, "sixteen bytes!!!", u"sixteen bytes!!!"},
        {1252, "seventeen bytes!!", u"seventeen bytes!!"},
        {1252, "thirty-three bytes, two blocks +1", u"thirty-three bytes, two blocks +1"},
        {1252, "fifteen ascii \xE9", u"fifteen ascii é"},
        {1252, "caf\xE9 au lait, s'il vous pla\xEEt", u"café au lait, s'il vous plaît"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codepage);
        Message m = withProps({string8(pid::Subject, c.bytes)});
        m.codepage = c.codepage;
        Recipient rc;
        rc.props.push_back(string8(pid::DisplayName, c.bytes));
        m.recipients.push_back(rc);
        std::string file = msg::buildMsg(m);
        Reader r(bytes(file));
        EXPECT_EQ(utf16(stream(r, "__substg1.0_0037001F")), c.text);
        EXPECT_EQ(utf16(stream(r, "__recip_version1.0_#00000000/__substg1.0_3001001F")), c.text);
        EXPECT_FALSE(exists(r, "__substg1.0_0037001E"));
        // Size counts UTF-16 units plus the terminator: "café" gives 2 * 4 + 2 = 10, and
        // "trailing" followed by two NULs gives 18, since trailing NULs are dropped.
        EXPECT_EQ(readProps(r, "", 32).entries[tag(pid::Subject, PT_UNICODE)].size(),
                  2 * c.text.size() + 2);
    }
}

TEST(MsgLayout, SubjectPrefixAndNormalizedSubjectFromTheMarkerOrTheSubject) {
    // The PST stores U+0001, the prefix length + 1, then the subject; without
    // the marker the prefix is one to three letters, a colon and a blank.
    struct Case {
        Property subject;
        std::vector<Property> extra;
        std::u16string want, prefix, normalized;
    };
    // Marker traced: U+0005 says the prefix is 5 - 1 = 4 characters, so "FW: Hello" splits into
    // "FW: " and "Hello"; U+0009 asks for 8 of the 5 characters in "RE: x", so the whole text
    // becomes the prefix and the rest is empty.
    const Case cases[] = {
        {unicode(pid::Subject,
                 u"\x01\x05"
                 u"FW: Hello"),
         {},
         u"FW: Hello",
         u"FW: ",
         u"Hello"},
        {unicode(pid::Subject, u"\x01\x01Hello"), {}, u"Hello", u"", u"Hello"},
        {string8(pid::Subject, "\x01\x05RE: caf\xE9"), {}, u"RE: café", u"RE: ", u"café"},
        {unicode(pid::Subject, u"\x01\x09RE: x"), {}, u"RE: x", u"RE: x", u""},  // length clamped
        {unicode(pid::Subject, u"\x01\x01Hi"),
         {unicode(pid::NormalizedSubject, u"kept")},
         u"Hi",
         u"",
         u"kept"},
        {unicode(pid::Subject, u"RE: plain"), {}, u"RE: plain", u"RE: ", u"plain"},
        {unicode(pid::Subject, u"plain"), {}, u"plain", u"", u"plain"},
        {unicode(pid::Subject, u"Réf: x"), {}, u"Réf: x", u"Réf: ", u"x"},
        {unicode(pid::Subject, u"返信: 会議"), {}, u"返信: 会議", u"返信: ", u"会議"},
        {unicode(pid::Subject, u"FWD2: x"), {}, u"FWD2: x", u"", u"FWD2: x"},  // 4 characters
        {unicode(pid::Subject, u"12: x"), {}, u"12: x", u"", u"12: x"},        // digits
        {unicode(pid::Subject, u"R-E: x"), {}, u"R-E: x", u"", u"R-E: x"},     // punctuation
        {unicode(pid::Subject, u"RE:x"), {}, u"RE:x", u"", u"RE:x"},           // no blank
        {unicode(pid::Subject, u"Fwd: x"),  // a given prefix that begins the subject is kept
         {unicode(pid::SubjectPrefix, u"Fwd: ")},
         u"Fwd: x",
         u"Fwd: ",
         u"x"},
        {unicode(pid::Subject, u"Re: x"),  // one that does not is made anew
         {unicode(pid::SubjectPrefix, u"Fwd: ")},
         u"Re: x",
         u"Re: ",
         u"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.want));
        std::vector<Property> props{c.subject};
        props.insert(props.end(), c.extra.begin(), c.extra.end());
        Message m = withProps(props);
        std::string file = msg::buildMsg(m);
        Reader r(bytes(file));
        EXPECT_EQ(utf16(stream(r, "__substg1.0_0037001F")), c.want);
        // An absent stream reads as "-", so an expected empty prefix demands an empty stream
        // rather than a missing one.
        auto opt = [&](const char* name) {
            return exists(r, name) ? utf16(stream(r, name)) : std::u16string(u"-");
        };
        EXPECT_EQ(opt("__substg1.0_003D001F"), c.prefix);
        EXPECT_EQ(opt("__substg1.0_0E1D001F"), c.normalized);
    }
}

// What the message store computes for an opened item and Outlook writes into
// the file: access rights on messages and attachments, the attachment's object
// type and record key, the recipient row's instance key, the RTF sync flag and
// the conversation topic of e-mail; an item's own values always win.
TEST(MsgLayout, StoreComputedPropertiesAreAddedUnlessTheItemHasThem) {
    // The file and Reader are local; only the entry map is returned, and it holds Entry values by
    // copy.
    auto entries = [](const Message& m, const std::string& path, std::size_t header) {
        const std::string file = msg::buildMsg(m);
        Reader r(bytes(file));
        return readProps(r, path, header).entries;
    };
    const std::uint32_t access = tag(0x0FF4, PT_LONG), level = tag(0x0FF7, PT_LONG),
                        inSync = tag(0x0E1F, PT_BOOLEAN), topic = tag(0x0070, PT_UNICODE);
    {
        SCOPED_TRACE("a plain e-mail");
        Message m = sampleMessage(u"RE: Hello");
        // A second attachment with its own record key and access value 3 becomes attachment #1 and
        // must keep both.
        m.attachments.push_back({});
        m.attachments.back().props.push_back(binary(0x0FF9, "own key"));
        m.attachments.back().props.push_back(i32(0x0FF4, 3));
        auto top = entries(m, "", 32);
        EXPECT_EQ(top[access].value, 2u);
        EXPECT_EQ(top[level].value, 0u);
        EXPECT_FALSE(top.count(inSync));  // no RTF
        const std::string file = msg::buildMsg(m);
        Reader r(bytes(file));
        // The conversation topic is the subject without its "RE: " prefix.
        EXPECT_EQ(utf16(stream(r, "__substg1.0_0070001F")), u"Hello");
        for (std::uint32_t i : {0u, 1u}) {
            char path[40];
            std::snprintf(path, sizeof path, "__attach_version1.0_#%08X", i);
            auto a = readProps(r, path, 8).entries;
            EXPECT_EQ(a[tag(0x0FFE, PT_LONG)].value, 7u);  // MAPI_ATTACH
            // Attachment #0 gets the computed access 2 and a record key of four zero bytes; #1
            // keeps its own values.
            EXPECT_EQ(a[access].value, i == 0 ? 2u : 3u);
            EXPECT_EQ(a[level].value, 0u);
            EXPECT_EQ(stream(r, std::string(path) + "/__substg1.0_0FF90102"),
                      i == 0 ? std::string("\0\0\0\0", 4) : std::string("own key"));
        }
    }
    {
        SCOPED_TRACE("recipients get distinct instance keys");
        Message m = sampleMessage();
        // Three equal recipients: the first two must still receive different computed instance
        // keys, and the third keeps "own".
        m.recipients.push_back(m.recipients[0]);
        m.recipients.push_back(m.recipients[0]);
        m.recipients[2].props.push_back(binary(0x0FF6, "own"));
        const std::string file = msg::buildMsg(m);
        Reader r(bytes(file));
        std::set<std::string> keys;
        for (const char* p : {"__recip_version1.0_#00000000", "__recip_version1.0_#00000001"})
            keys.insert(stream(r, std::string(p) + "/__substg1.0_0FF60102"));
        EXPECT_EQ(keys.size(), 2u);
        EXPECT_EQ(stream(r, "__recip_version1.0_#00000002/__substg1.0_0FF60102"), "own");
    }
    // Each case replaces all message properties, so no default MessageClass is added; inSync is
    // the expected 0x0E1F value, or nullopt when no entry may be written, and topic says whether a
    // 0x0070 entry is expected.
    struct Case {
        const char* what;
        std::vector<Property> props;
        std::optional<std::uint64_t> inSync;
        bool topic;
    };
    // The topic goes to IPM.Note, classes under "IPM.Note." and meeting requests, but not to
    // IPM.Notes, a contact or a message without a class; the RTF flag is added as 1 when RTF is
    // the sole formatted body, not when HTML is there too.
    const Case cases[] = {
        {"RTF the only formatted body",
         {binary(0x1009, "rtf"), unicode(pid::MessageClass, u"IPM.Note")},
         1,
         true},
        {"RTF and HTML",
         {binary(0x1009, "rtf"), binary(0x1013, "<p>"),
          unicode(pid::MessageClass, u"IPM.Note.SMIME")},
         std::nullopt,
         true},
        {"the item's own flag", {binary(0x1009, "rtf"), booleanOf(0x0E1F, false)}, 0, false},
        {"a contact", {unicode(pid::MessageClass, u"IPM.Contact")}, std::nullopt, false},
        {"a meeting request",
         {unicode(pid::MessageClass, u"IPM.Schedule.Meeting.Request")},
         std::nullopt,
         true},
        {"not a note", {unicode(pid::MessageClass, u"IPM.Notes")}, std::nullopt, false},
        {"its own topic",
         {unicode(pid::MessageClass, u"IPM.Note"), unicode(0x0070, u"first")},
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Message m;
        m.props = c.props;
        m.props.push_back(unicode(pid::Subject, u"Hello"));
        auto top = entries(m, "", 32);
        EXPECT_EQ(
            top.count(inSync) ? std::optional<std::uint64_t>(top[inSync].value) : std::nullopt,
            c.inSync);
        EXPECT_EQ(top.count(topic) != 0, c.topic);
    }
}

// The top message holds two recipients and two attachments, the second embedding a message that
// itself embeds one; each level is checked for its header counts, subject and recipients.
TEST(MsgLayout, RecipientsAttachmentsAndEmbeddedMessagesToAnyDepth) {
    // Top -> embedded -> embedded, each level with its own recipients.
    Message inner = sampleMessage(u"Level 2");
    Message middle = sampleMessage(u"Level 1");
    Attachment a2;
    a2.props.push_back(i32(pid::AttachMethod, ATTACH_EMBEDDED_MSG));
    a2.embedded = std::make_unique<Message>(std::move(inner));
    middle.attachments.push_back(std::move(a2));
    Message top = sampleMessage(u"Top");
    Recipient second;
    second.props.push_back(unicode(pid::DisplayName, u"Second"));
    second.props.push_back(i32(pid::RowId, 77));  // PST table row id: replaced by the index
    top.recipients.push_back(second);
    Attachment a1;
    a1.props.push_back(i32(pid::AttachMethod, ATTACH_EMBEDDED_MSG));
    a1.props.push_back(unicode(pid::DisplayName, u"Level 1"));
    a1.props.push_back(i32(pid::AttachNumber, 0x1234));
    a1.embedded = std::make_unique<Message>(std::move(middle));
    top.attachments.push_back(std::move(a1));

    std::string file = msg::buildMsg(top);
    Reader r(bytes(file));
    EXPECT_EQ(r.checkTrees(), "");
    auto ps = readProps(r, "", 32);
    EXPECT_EQ(ps.u32(8), 2u);   // next recipient id
    EXPECT_EQ(ps.u32(12), 2u);  // next attachment id
    EXPECT_EQ(ps.u32(16), 2u);  // recipients
    EXPECT_EQ(ps.u32(20), 2u);  // attachments
    EXPECT_EQ(ps.u32(24), 0u);
    auto rc1 = readProps(r, "__recip_version1.0_#00000001", 8);
    // Row ids are rewritten to the recipient's index: 77 becomes 1, and the first recipient gets
    // 0.
    EXPECT_EQ(rc1.entries[tag(pid::RowId, PT_LONG)].value, 1u);
    EXPECT_EQ(
        readProps(r, "__recip_version1.0_#00000000", 8).entries[tag(pid::RowId, PT_LONG)].value,
        0u);

    auto at1 = readProps(r, "__attach_version1.0_#00000001", 8);
    // AttachNumber 0x1234 is likewise replaced by the attachment's index, 1.
    EXPECT_EQ(at1.entries[tag(pid::AttachNumber, PT_LONG)].value, 1u);
    ASSERT_TRUE(at1.entries.count(tag(pid::AttachDataBinary, PT_OBJECT)));
    // An embedded message is a PT_OBJECT entry whose Size field is 0xFFFFFFFF, with the message in
    // storage 3701000D beside it.
    EXPECT_EQ(at1.entries[tag(pid::AttachDataBinary, PT_OBJECT)].size(), 0xFFFFFFFFu);

    const std::string l1 = "__attach_version1.0_#00000001/__substg1.0_3701000D";
    // Embedded messages have a 24-byte header; level 1 has one recipient and two attachments, so
    // its next ids are 1 and 2.
    auto e1 = readProps(r, l1, 24);
    EXPECT_EQ(e1.u32(8), 1u);   // next recipient id
    EXPECT_EQ(e1.u32(12), 2u);  // next attachment id
    EXPECT_EQ(e1.u32(16), 1u);
    EXPECT_EQ(e1.u32(20), 2u);
    EXPECT_EQ(utf16(stream(r, l1 + "/__substg1.0_0037001F")), u"Level 1");
    EXPECT_EQ(utf16(stream(r, l1 + "/__recip_version1.0_#00000000/__substg1.0_3001001F")),
              u"Rita Recipient");
    // The level 2 message sits under level 1's second attachment, #1, since its first is the
    // sample's notes.txt.
    const std::string l2 = l1 + "/__attach_version1.0_#00000001/__substg1.0_3701000D";
    auto e2 = readProps(r, l2, 24);
    EXPECT_EQ(e2.u32(20), 1u);
    EXPECT_EQ(utf16(stream(r, l2 + "/__substg1.0_0037001F")), u"Level 2");
    EXPECT_EQ(stream(r, l2 + "/__attach_version1.0_#00000000/__substg1.0_37010102"),
              "attachment bytes");
    // Only the top level has a name map; every message says Unicode.
    EXPECT_TRUE(exists(r, "__nameid_version1.0"));
    EXPECT_FALSE(exists(r, l1 + "/__nameid_version1.0"));
    // Header sizes differ by level: 32 at the root, 24 in each embedded message.
    for (const auto& [path, header] : {std::pair<std::string, int>{"", 32}, {l1, 24}, {l2, 24}}) {
        auto p = readProps(r, path, header);
        EXPECT_EQ(p.entries[tag(pid::StoreSupportMask, PT_LONG)].value & 0x40000, 0x40000u) << path;
    }
}

// A valid compound file given as OLE data becomes a real storage with its streams, sub-storage and
// CLSID copied in; bytes that do not parse as one stay a plain binary attachment.
TEST(MsgLayout, OleAttachmentStorageIsCopiedAndOtherObjectsKeptAsBytes) {
    msg::cfb::Builder ole(kPsCommon);
    ole.addStream(msg::cfb::Builder::root(), u"\u0001Ole", std::string(20, 'o'));
    auto sub = ole.addStorage(msg::cfb::Builder::root(), u"ObjInfo");
    ole.addStream(sub, u"CONTENTS", "payload");
    std::string oleFile = ole.toString();

    Message m = withProps({});
    for (std::string data : {oleFile, std::string("not a compound file")}) {
        Attachment a;
        a.props.push_back(i32(pid::AttachMethod, ATTACH_OLE));
        Property obj;
        obj.tag = tag(pid::AttachDataBinary, PT_OBJECT);
        obj.value.assign(data.begin(), data.end());
        a.props.push_back(obj);
        m.attachments.push_back(std::move(a));
    }
    std::string file = msg::buildMsg(m);
    Reader r(bytes(file));
    const std::string s = "__attach_version1.0_#00000000/__substg1.0_3701000D";
    EXPECT_EQ(r.entries()[r.findPath(s)].clsid, kPsCommon);
    // \x01Ole is the stream added above under the name starting with U+0001.
    EXPECT_EQ(stream(r, s + "/\x01Ole"), std::string(20, 'o'));
    EXPECT_EQ(stream(r, s + "/ObjInfo/CONTENTS"), "payload");
    EXPECT_EQ(readProps(r, "__attach_version1.0_#00000000", 8)
                  .entries[tag(pid::AttachDataBinary, PT_OBJECT)]
                  .size(),
              0xFFFFFFFFu);
    // The second attachment's data is retyped PT_BINARY; its Size is 19, the length of "not a
    // compound file".
    auto a1 = readProps(r, "__attach_version1.0_#00000001", 8);
    EXPECT_FALSE(a1.entries.count(tag(pid::AttachDataBinary, PT_OBJECT)));
    EXPECT_EQ(a1.entries[tag(pid::AttachDataBinary, PT_BINARY)].size(), 19u);
    EXPECT_EQ(stream(r, "__attach_version1.0_#00000001/__substg1.0_37010102"),
              "not a compound file");
}

// Row ids, entry ids, sizes and other store-owned values are dropped from the top message, while
// the compressed RTF body 1009 is written byte for byte.
TEST(MsgLayout, StoreOnlyPropertiesAreLeftOut) {
    Message m =
        withProps({i32(pid::RowId, 5), i32(pid::LtpRowId, 6), i32(pid::LtpRowVer, 7),
                   binary(0x0FFF, "entryid"), binary(0x0E09, "parent"), binary(0x0FFB, "store"),
                   i32(pid::StoreSupportMask, 0x0001), i32(pid::MessageSize, 1234),
                   unicode(0x6619, u" \r\n"), binary(0x1009, "\x10\x20rtf as is")});
    Recipient rc;
    rc.props.push_back(binary(0x0FFF, "address book entry"));
    rc.props.push_back(i32(pid::LtpRowId, 1));
    m.recipients.push_back(rc);
    Property nameless;  // a named id without its name cannot be mapped
    nameless.tag = tag(0x8010, PT_LONG);
    nameless.value = {1, 0, 0, 0};
    m.props.push_back(nameless);
    Property object;
    object.tag = tag(0x3701, PT_OBJECT);  // node reference outside an attachment
    object.value = {1, 2, 3, 4};
    m.props.push_back(object);

    std::string file = msg::buildMsg(m);
    Reader r(bytes(file));
    auto ps = readProps(r, "", 32);
    for (std::uint32_t t :
         {tag(pid::RowId, PT_LONG), tag(pid::LtpRowId, PT_LONG), tag(pid::LtpRowVer, PT_LONG),
          tag(0x0FFF, PT_BINARY), tag(pid::MessageSize, PT_LONG), tag(0x6619, PT_UNICODE),
          tag(0x0E09, PT_BINARY), tag(0x0FFB, PT_BINARY), tag(0x8010, PT_LONG),
          tag(0x3701, PT_OBJECT)})
        EXPECT_FALSE(ps.entries.count(t)) << std::hex << t;
    // The item's StoreSupportMask 0x0001 is not kept; the writer puts its own value in its place.
    EXPECT_EQ(ps.entries[tag(pid::StoreSupportMask, PT_LONG)].value, 0x40E79u);
    EXPECT_EQ(stream(r, "__substg1.0_10090102"), "\x10\x20rtf as is");
    auto rp = readProps(r, "__recip_version1.0_#00000000", 8);
    // The 0x0FFF tag dropped from the message is kept on the recipient, while LtpRowId is dropped
    // at both levels.
    EXPECT_TRUE(rp.entries.count(tag(0x0FFF, PT_BINARY)));
    EXPECT_FALSE(rp.entries.count(tag(pid::LtpRowId, PT_LONG)));
    // The name map exists even when no name is used.
    EXPECT_EQ(stream(r, "__nameid_version1.0/__substg1.0_00030102"), "");
}

// Here ids run from 0x8000 in order of first use across the top message, its recipient and the
// embedded message: n1 0x8000, n2 0x8001, n3 0x8002, n4 0x8003; n2 met again inside keeps 0x8001.
TEST(MsgNamedProperties, RenumberedFromTheFirstUseAndSharedWithEmbeddedMessages) {
    const auto n1 = numericName(kPsCommon, 0x8580);
    const auto n2 = stringName(kPsInternetHeaders, u"content-type");
    const auto n3 = numericName(mapi::kPsPublicStrings, 0x1234);
    const auto n4 = stringName(mapi::kPsMapi, u"x");
    const auto unused = numericName(kPsCommon, 0x9999);
    // A name the reader knows whose property cannot be written (unknown type):
    // it takes no entry in the map.
    Property odd;
    odd.tag = tag(0x8200, 0x0033);
    odd.name = unused;
    odd.value = {1, 2};

    Message inner = withProps({named(i32(0, 1), 0x8105, n2), named(unicode(0, u"v"), 0x8107, n4)});
    Message top = withProps(
        {named(unicode(0, u"first"), 0x8100, n1), named(unicode(0, u"text/plain"), 0x8105, n2)});
    Recipient rc;
    rc.props.push_back(named(i32(0, 3), 0x8120, n3));
    top.recipients.push_back(rc);
    Attachment a;
    a.props.push_back(i32(pid::AttachMethod, ATTACH_EMBEDDED_MSG));
    a.embedded = std::make_unique<Message>(std::move(inner));
    top.attachments.push_back(std::move(a));

    std::string file = msg::buildMsg(top);
    Reader r(bytes(file));
    auto ps = readProps(r, "", 32);
    EXPECT_EQ(utf16(stream(r, "__substg1.0_8000001F")), u"first");
    EXPECT_EQ(utf16(stream(r, "__substg1.0_8001001F")), u"text/plain");
    EXPECT_EQ(readProps(r, "__recip_version1.0_#00000000", 8).entries[tag(0x8002, PT_LONG)].value,
              3u);
    const std::string e = "__attach_version1.0_#00000000/__substg1.0_3701000D";
    auto ep = readProps(r, e, 24);
    EXPECT_EQ(ep.entries[tag(0x8001, PT_LONG)].value, 1u);  // same name, same id
    EXPECT_EQ(utf16(stream(r, e + "/__substg1.0_8003001F")), u"v");
    // No local id such as 0x8100 or 0x8105 survives: every root tag is below 0x8004.
    for (const auto& [t, _] : ps.entries) EXPECT_LT(propId(t), 0x8004) << std::hex << t;

    const std::string dir = "__nameid_version1.0/";
    std::string guids = stream(r, dir + "__substg1.0_00020102");
    // Both GUIDs appear in order of first use: kPsCommon from n1, then kPsInternetHeaders from n2.
    ASSERT_EQ(guids.size(), 32u);  // PS_MAPI and PS_PUBLIC_STRINGS are implicit
    EXPECT_EQ(guids.substr(0, 16), stringOf(kPsCommon));
    EXPECT_EQ(guids.substr(16), stringOf(kPsInternetHeaders));
    std::string entries = stream(r, dir + "__substg1.0_00030102");
    std::string strings = stream(r, dir + "__substg1.0_00040102");
    // Four names, one 8-byte entry each, in id order n1 to n4.
    ASSERT_EQ(entries.size(), 32u);
    ByteReader er(bytes(entries)), sr(bytes(strings));
    struct Expect {
        std::uint32_t key;  // lid, or offset in the string stream
        std::uint32_t guidIndex, kind;
    };
    // guidIndex 1 and 2 are the implicit PS_MAPI and PS_PUBLIC_STRINGS; GUIDs from the stream
    // count from 3, so kPsCommon is 3 and kPsInternetHeaders 4. String keys are offsets:
    // content-type at 0, x at 28.
    const Expect expect[] = {{0x8580, 3, 0}, {0, 4, 1}, {0x1234, 2, 0}, {28, 1, 1}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        std::uint32_t key = er.u32(8 * i), ik = er.u32(8 * i + 4);
        EXPECT_EQ(key, expect[i].key);
        // The second word packs the id's offset from 0x8000 from bit 16 up, the GUID index shifted
        // left one and the kind in bit 0; for n2 that is (1 << 16) | (4 << 1) | 1 = 0x10009.
        EXPECT_EQ(ik, (i << 16) | (expect[i].guidIndex << 1) | expect[i].kind);
        // Each entry is in the hash bucket its key selects, and only there.
        std::uint32_t hashKey = key;
        if (expect[i].kind) {
            std::uint32_t len = sr.u32(key);
            hashKey = corvalis::crc32(sr.bytes(key + 4, len));
        }
        // Bucket for n1: 0x8580 ^ 6 = 0x8586 = 34182, and 34182 % 31 = 20, so it lands in stream
        // 0x1014.
        std::uint32_t bucket =
            0x1000 + ((hashKey ^ ((expect[i].guidIndex << 1) | expect[i].kind)) % 0x1F);
        char name[40];
        std::snprintf(name, sizeof name, "__substg1.0_%04X0102", bucket);
        std::string b = stream(r, dir + name);
        bool found = false;
        ByteReader bb(bytes(b));
        // A bucket stream is a run of 8-byte pairs: hash key, then the same packed word as in the
        // entry stream.
        for (std::size_t off = 0; off + 8 <= b.size(); off += 8)
            found |= bb.u32(off) == hashKey && bb.u32(off + 4) == ik;
        EXPECT_TRUE(found) << name;
    }
    // String stream: length, UTF-16LE name, padding to 4 bytes.
    EXPECT_EQ(sr.u32(0), 24u);
    EXPECT_EQ(utf16(strings.substr(4, 24)), u"content-type");
    EXPECT_EQ(sr.u32(28), 2u);
    EXPECT_EQ(strings.size(), 36u);
}

// Hundreds of names, alike but for one part (GUID, kind, number or string):
// each keeps the id of its first use, and an equal name met again, in another
// object, gets that id.
TEST(MsgNamedProperties, ManyNamesKeepTheIdsOfTheirFirstUse) {
    // 1200 names in groups of four that differ in GUID or kind, each group from the next by number
    // or string; ids must run from 0x8000 without a gap, and the reverse pass must return the same
    // ids rather than new ones.
    std::vector<PropertyName> names;
    for (std::uint32_t i = 0; i < 300; ++i) {
        names.push_back(numericName(kPsCommon, 0x8000 + i));
        names.push_back(numericName(kPsInternetHeaders, 0x8000 + i));
        std::u16string s = u"name-";
        for (char c : std::to_string(i)) s.push_back(char16_t(c));
        names.push_back(stringName(kPsCommon, s));
        names.push_back(stringName(mapi::kPsPublicStrings, s));
    }
    msg::NameMap map;
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(map.idFor(names[i]), 0x8000 + i) << i;
    const std::vector<PropertyName> again = names;
    for (std::size_t i = again.size(); i-- > 0;) ASSERT_EQ(map.idFor(again[i]), 0x8000 + i) << i;
}

TEST(MsgNamedProperties, StringHashMatchesOutlook) {
    // Keys Outlook wrote in the hash streams of a corpus message.
    struct Case {
        std::u16string name;
        std::uint32_t crc;
    };
    // These are the hash keys used for string names in the bucket check above: a CRC-32 over the
    // name's UTF-16LE bytes.
    const Case cases[] = {{u"content-type", 0x0450B859},
                          {u"content-transfer-encoding", 0xAD5C996B}};
    for (const auto& c : cases) {
        std::string b = toUtf16le(c.name);
        EXPECT_EQ(corvalis::crc32(bytes(b)), c.crc);
    }
}

// buildMsg must give the same bytes twice, and writeMsgFile, with or without sync, must write
// exactly those bytes.
TEST(MsgWrite, OutputIsDeterministicAndTheFileEqualsTheBuffer) {
    TempDir dir;
    Message m = sampleMessage();
    m.props.push_back(named(unicode(0, u"x"), 0x8001, stringName(kPsCommon, u"n")));
    std::string a = msg::buildMsg(m), b = msg::buildMsg(m);
    EXPECT_EQ(a, b);
    msg::writeMsgFile(m, (dir.path / "one.msg").string());
    EXPECT_EQ(readFile(dir.path / "one.msg"), a);
    msg::writeMsgFile(m, (dir.path / "two.msg").string(), {.sync = true});
    EXPECT_EQ(readFile(dir.path / "two.msg"), a);
    // A file of the name is never replaced: another item (or another run) wrote it.
    Message other = sampleMessage();
    other.props.push_back(unicode(0x0037, u"another subject"));
    try {
        // Writing to an existing name must throw msg::Error saying "not overwritten" and leave the
        // first file as it was; the folder then holds only one.msg and two.msg.
        msg::writeMsgFile(other, (dir.path / "one.msg").string());
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const msg::Error& e) {
        EXPECT_NE(std::string(e.what()).find("not overwritten"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(dir.path / "one.msg"), a);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

// Each case must throw msg::Error whose text contains the target path, and no temporary file may
// be left in the folder.
TEST(MsgWrite, FailureLeavesNoFileAndNamesThePath) {
    TempDir dir;
    std::ofstream(dir.path / "plainfile") << "x";
    fs::create_directory(dir.path / "occupied.msg");
    struct Case {
        const char* what;
        fs::path path;
    };
    const Case cases[] = {
        {"missing folder", dir.path / "no" / "such" / "x.msg"},
        {"parent is a file", dir.path / "plainfile" / "x.msg"},
        {"target is a directory", dir.path / "occupied.msg"},
        {"folder refusing new files", "/proc/self/x.msg"},
    };
    Message m = sampleMessage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            msg::writeMsgFile(m, c.path.string());
            ADD_FAILURE() << "no error";
        } catch (const msg::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
        }
    }
    // Nothing but the two fixtures: no temporary left behind.
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"occupied.msg", "plainfile"}));
    // The directory at the target name must stay empty, so nothing was written into it.
    EXPECT_TRUE(fs::is_empty(dir.path / "occupied.msg"));
}

// ---- Independent readers -------------------------------------------------

namespace {

fs::path sharedDir() {
    return CORVALIS_SHARED_DIR;
}

// Only msg-structure and a node folder in the cache are checked; the cache comes from
// CORVALIS_ORACLES_HOME, else /var/tmp/corvalis-oracles.
bool oraclesAvailable() {
#ifdef _WIN32
    // The readers are Linux programs; the Windows build's MSG files are held
    // to the Linux build's, byte for byte, by conformance.windows_corpus.
    return false;
#endif
    const char* home = std::getenv("CORVALIS_ORACLES_HOME");
    fs::path cache = home ? home : "/var/tmp/corvalis-oracles";
    return fs::exists(sharedDir() / "oracles/bin/msg-structure") && fs::exists(cache / "node");
}

// stderr is merged into the captured output so failures show the readers' messages; status gets
// the exit code, or -1 when the process did not exit normally.
std::string run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = ::pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

}  // namespace

// Three files go through the readers: a plain sample; one with codepage text, named and
// multi-valued named properties, an embedded message and 30 recipients; and one with an 8 MiB
// attachment. Each must pass all three programs, and the summary must show its subject, sender and
// attachment name.
TEST(MsgOracles, IndependentReadersAcceptSyntheticMessages) {
    if (!oraclesAvailable()) GTEST_SKIP() << "oracles not set up";
    TempDir dir;
    std::vector<std::pair<std::string, Message>> messages;
    messages.emplace_back("plain", sampleMessage(u"Plain message"));
    {
        Message m = sampleMessage(u"With everything");
        m.codepage = 1251;
        m.props.push_back(string8(0x0E1D, "\xCF\xF0\xE8\xE2\xE5\xF2"));
        m.props.push_back(named(unicode(0, u"text/plain"), 0x8100,
                                stringName(kPsInternetHeaders, u"content-type")));
        m.props.push_back(named(i32(0, 7), 0x8101, numericName(kPsCommon, 0x8580)));
        Property mv;
        mv.tag = tag(0x8102, PT_UNICODE | MV_FLAG);
        mv.name = stringName(mapi::kPsPublicStrings, u"Keywords");
        // Each value is the UTF-16LE bytes of one letter, without terminator.
        mv.values = {{'a', 0}, {'b', 0}};
        m.props.push_back(mv);
        Message inner = sampleMessage(u"Inner message");
        inner.props.push_back(named(i32(0, 9), 0x8101, numericName(kPsCommon, 0x8580)));
        Attachment a;
        a.props.push_back(i32(pid::AttachMethod, ATTACH_EMBEDDED_MSG));
        a.props.push_back(unicode(pid::DisplayName, u"Inner message"));
        a.embedded = std::make_unique<Message>(std::move(inner));
        m.attachments.push_back(std::move(a));
        for (int i = 0; i < 30; ++i) {
            Recipient rc;
            rc.props.push_back(unicode(pid::DisplayName, u"R" + fromUtf8(std::to_string(i))));
            rc.props.push_back(i32(pid::RecipientType, 2));
            m.recipients.push_back(rc);
        }
        messages.emplace_back("full", std::move(m));
    }
    {
        // An attachment big enough for DIFAT sectors (more than 109 FAT sectors).
        Message m = sampleMessage(u"Big attachment");
        std::string big(8 << 20, '\x5A');
        // props[4] of the sample attachment is its AttachDataBinary value.
        m.attachments[0].props[4] = binary(pid::AttachDataBinary, big);
        messages.emplace_back("big", std::move(m));
    }
    const std::string bin = (sharedDir() / "oracles/bin/").string();
    for (const auto& [name, m] : messages) {
        SCOPED_TRACE(name);
        fs::path file = dir.path / (name + ".msg");
        msg::writeMsgFile(m, file.string());
        int status = 0;
        // The file path is single-quoted for the shell.
        std::string out = run(bin + "msg-structure -q '" + file.string() + "'", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("result: OK (0 errors, 0 warnings)"), std::string::npos) << out;
        out = run(bin + "msg-crosscheck '" + file.string() + "'", &status);
        EXPECT_EQ(status, 0) << out;
        out = run(bin + "msg-summary '" + file.string() + "'", &status);
        EXPECT_EQ(status, 0) << out;
        // The expected subject comes from the model's own Subject, converted from UTF-16LE to
        // UTF-8.
        std::string subject = toUtf8(fromUtf16le(m.find(tag(pid::Subject, PT_UNICODE))->value));
        EXPECT_NE(out.find("subject: \"" + subject + "\""), std::string::npos) << out;
        EXPECT_NE(out.find("sender: name=\"Sender Name\""), std::string::npos) << out;
        EXPECT_NE(out.find("name=\"notes.txt\""), std::string::npos) << out;
    }
}
