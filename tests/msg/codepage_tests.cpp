// ANSI stores in a non-Latin code page: what the reader makes of their 8-bit
// strings and what reaches the message file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "../lib/posix_shims.h"
#include "common/byte_source.h"
#include "msg/cfb_reader.h"
#include "msg/msg_writer.h"
#include "msg_test_util.h"
#include "pst/codepage_store.h"
#include "pst/pst_file.h"

using namespace corvalis;
using namespace corvalis::pst::testing;

namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnv {
  public:
    LocaleEnv(const char* lcAll, const char* lang) {
        for (const char* v : kVars) {
            const char* old = std::getenv(v);
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(v);
        }
        if (lcAll) ::setenv("LC_ALL", lcAll, 1);
        if (lang) ::setenv("LANG", lang, 1);
    }
    ~LocaleEnv() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                ::setenv(kVars[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kVars[i]);
        }
    }

  private:
    static constexpr const char* kVars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

std::unique_ptr<pst::PstFile> open(PstBuilder b, std::uint32_t codepage = 0) {
    pst::Options o;
    o.codepage = codepage;
    return pst::PstFile::open(memorySource(b.build(), "codepage.pst"), o);
}

// The Unicode string property `tag` of the storage at `path` of a message file.
std::u16string text(const msg::cfb::Reader& r, const std::string& path, std::uint32_t tag) {
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%08X", tag);
    std::u16string s = msgtest::utf16(msgtest::stream(r, path.empty() ? name : path + "/" + name));
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

std::uint32_t messageNid(int n) {
    return std::uint32_t(0x200004 + (n - 1) * 32);
}

}  // namespace

// Every name and string of every fixture, read without and with the code page
// given, comes out of the message file as the original text, whichever way
// the message states its code page (see codepage_store.h).
TEST(CodepageStores, EveryStringReadsBackAsTheOriginalText) {
    LocaleEnv env(nullptr, "C");  // the locale must not be what decides
    for (const auto& t : codepageFixtures()) {
        for (std::uint32_t given : {0u, t.codepage}) {
            SCOPED_TRACE(std::string(t.name) + (given ? " given" : " detected"));
            auto f = open(makeCodepageStore(t), given);
            EXPECT_EQ(f->defaultCodepage(), t.codepage);
            EXPECT_EQ(f->defaultCodepageOrigin(),
                      given ? pst::CodepageOrigin::Override : pst::CodepageOrigin::Detected);
            EXPECT_EQ(f->displayName(), t.store);
            EXPECT_EQ(f->folder(kIpmNid).name, t.top);
            EXPECT_EQ(f->folder(kInboxNid).name, t.inbox);
            EXPECT_EQ(f->folder(kCodepageSubfolderNid).name, t.subfolder);
            for (int n = 1; n <= 4; ++n) {
                SCOPED_TRACE("message " + std::to_string(n));
                EXPECT_EQ(f->summary(messageNid(n)).subject, codepageSubject(t, n));
                const mapi::Message m = f->readMessage(messageNid(n));
                EXPECT_EQ(m.codepage, t.codepage);
                const std::string file = msg::buildMsg(m);
                msg::cfb::Reader r(msgtest::bytes(file));
                EXPECT_EQ(text(r, "", 0x0037001F), codepageSubject(t, n));
                EXPECT_EQ(text(r, "", 0x1000001F), t.body);
                EXPECT_EQ(text(r, "", 0x0C1A001F), t.sender);
                EXPECT_EQ(text(r, "", 0x0042001F), t.sender);
                EXPECT_EQ(text(r, "", 0x0E04001F), t.to);  // PR_DISPLAY_TO, made from the rows
                EXPECT_EQ(text(r, "", 0x0E03001F), t.cc);
                EXPECT_EQ(text(r, "__recip_version1.0_#00000000", 0x3001001F), t.to);
                EXPECT_EQ(text(r, "__recip_version1.0_#00000001", 0x3001001F), t.cc);
                EXPECT_EQ(text(r, "__attach_version1.0_#00000000", 0x3707001F), t.attachment);
                EXPECT_EQ(text(r, "__attach_version1.0_#00000000", 0x3001001F), t.attachment);
            }
            EXPECT_EQ(f->takeWarnings(), std::vector<std::string>{});
        }
    }
}

// Given the wrong code page, the strings that carry none do not decode
// cleanly: they keep U+FFFD, and each such message and folder is reported.
// A message's own PR_MESSAGE_CODEPAGE, and an internet code page whose 8-bit
// form fits the bytes, still win over what the caller gave.
TEST(CodepageStores, StringsThatDoNotDecodeCleanlyAreReported) {
    LocaleEnv env(nullptr, "C");
    const CodepageTexts& t = codepageFixtures()[0];  // cp932
    auto f = open(makeCodepageStore(t), 1250);
    EXPECT_NE(f->folder(kInboxNid).name.find(u'\uFFFD'), std::u16string::npos);
    f->folder(kInboxNid);  // asked twice, reported once
    const auto folderWarnings = f->takeWarnings();
    ASSERT_EQ(folderWarnings.size(), 1u);
    EXPECT_NE(folderWarnings[0].find("folder 0x8042: its name does not decode cleanly"),
              std::string::npos)
        << folderWarnings[0];
    struct Case {
        int message;
        std::uint32_t codepage;
        bool reported;
    };
    for (const Case c :
         {Case{1, 1250, true}, Case{2, 932, false}, Case{3, 932, false}, Case{4, 1250, true}}) {
        SCOPED_TRACE("message " + std::to_string(c.message));
        const mapi::Message m = f->readMessage(messageNid(c.message));
        EXPECT_EQ(m.codepage, c.codepage);
        const std::string file = msg::buildMsg(m);
        msg::cfb::Reader r(msgtest::bytes(file));
        EXPECT_EQ(text(r, "", 0x0C1A001F).find(u'\uFFFD') != std::u16string::npos, c.reported);
        const auto warnings = f->takeWarnings();
        if (c.reported) {
            ASSERT_EQ(warnings.size(), 1u);
            char what[32];
            std::snprintf(what, sizeof what, "message 0x%X:", messageNid(c.message));
            EXPECT_NE(warnings[0].find(what), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find("not decode cleanly in code page 1250"), std::string::npos)
                << warnings[0];
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{});
        }
    }
}

// Without non-ASCII strings to go by, the store's code page is the locale's
// (LC_ALL before LANG), else Windows-1252.
TEST(CodepageStores, WithNothingToDetectTheLocaleDecides) {
    struct Case {
        const char* lcAll;
        const char* lang;
        std::uint32_t codepage;
        pst::CodepageOrigin origin;
    };
    for (const Case c : {Case{nullptr, "ja_JP.UTF-8", 932, pst::CodepageOrigin::Locale},
                         Case{"ru_RU.UTF-8", "ja_JP.UTF-8", 1251, pst::CodepageOrigin::Locale},
                         Case{nullptr, "C.UTF-8", 1252, pst::CodepageOrigin::Default},
                         Case{nullptr, nullptr, 1252, pst::CodepageOrigin::Default}}) {
        SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lang ? c.lang : "-"));
        LocaleEnv env(c.lcAll, c.lang);
        StoreOptions o;
        o.ansi = true;
        auto f = open(makeStore(o));
        EXPECT_EQ(f->defaultCodepage(), c.codepage);
        EXPECT_EQ(f->defaultCodepageOrigin(), c.origin);
    }
}
