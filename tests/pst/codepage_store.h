#pragma once
// ANSI stores written in one Windows code page, as an Outlook 97-2002 client
// on a Japanese, Chinese, Cyrillic or Central-European machine leaves them:
// every name and string is 8-bit text in that code page. Each store has a
// store name, a top folder, an inbox and a subfolder (all named in the code
// page) and four messages whose subject, body, sender, two recipients and one
// attachment name are in it too. The messages differ in what they say about
// their code page:
//   1  nothing
//   2  PR_MESSAGE_CODEPAGE (the code page itself) and a PR_INTERNET_CPID of
//      UTF-8 that does not fit: the message code page wins
//   3  only PR_INTERNET_CPID, the code page's internet form (ISO-2022-JP for
//      932, HZ for 936, ...)
//   4  only PR_INTERNET_CPID 65001, which the bytes are not (in the subfolder)
// Used by the reader's tests and by make-codepage-psts for the independent
// readers.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>
#include <vector>

#include "common/text.h"
#include "pst/pst_builder.h"

namespace corvalis::pst::testing {

struct CodepageTexts {
    const char* name;  // file-name stem
    std::uint32_t codepage;
    std::uint32_t internetCpid;  // the internet form message 3 carries
    std::u16string store, top, inbox, subfolder, subject, body, sender, to, cc, attachment;
};

inline const std::vector<CodepageTexts>& codepageFixtures() {
    static const std::vector<CodepageTexts> k = {
        {"cp932", 932, 50220, u"個人用フォルダ", u"個人用フォルダの最上位", u"受信トレイ",
         u"会議の資料", u"明日の会議について",
         u"明日の会議は午後三時から第二会議室で行います。資料を事前にお読みください。",
         u"山田 太郎", u"佐藤 花子", u"鈴木 一郎", u"見積書（第二版）.txt"},
        {"cp936", 936, 52936, u"个人文件夹", u"个人文件夹顶部", u"收件箱", u"会议资料",
         u"关于明天会议的通知", u"明天下午三点在第二会议室开会，请提前阅读会议资料。谢谢！",
         u"张伟", u"王芳", u"李娜", u"报价单（第二版）.txt"},
        {"cp1251", 1251, 1251, u"Личные папки", u"Начало личных папок", u"Входящие",
         u"Материалы совещания", u"О завтрашнем совещании",
         u"Завтрашнее совещание начнётся в три часа дня во второй переговорной. "
         u"Прочитайте, пожалуйста, материалы заранее.",
         u"Иван Петров", u"Анна Смирнова", u"Сергей Кузнецов", u"смета (вторая версия).txt"},
        // ISO-8859-2 decodes every byte, but Windows-1250's Š and ť (0x8A,
        // 0x9D) come out as C1 controls there, which is not clean text.
        {"cp1250", 1250, 28592, u"Osobní složky", u"Začátek osobních složek", u"Doručená pošta",
         u"Podklady k poradě", u"Zítřejší porada – Šťastný",
         u"Zítřejší porada začne ve tři hodiny odpoledne ve druhé zasedačce. "
         u"Přečtěte si prosím podklady předem.",
         u"Jiří Dvořák", u"Růžena Šťastná", u"Přemysl Čermák", u"rozpočet (druhá verze).txt"},
    };
    return k;
}

// Unicode text to the code page's bytes (the system's tables; the reader
// decodes them again in its own way).
inline Bytes encodeIn(std::uint32_t codepage, const std::u16string& text) {
#ifdef _WIN32
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int size = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    const bool exact = codepage != 65001 && codepage < 50000;  // flags these accept
    const int n = ::WideCharToMultiByte(codepage, exact ? WC_NO_BEST_FIT_CHARS : 0, wide, size,
                                        nullptr, 0, nullptr, exact ? &lossy : nullptr);
    if (n <= 0 && !text.empty()) return {};
    Bytes out(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(codepage, exact ? WC_NO_BEST_FIT_CHARS : 0, wide, size,
                          reinterpret_cast<char*>(out.data()), n, nullptr,
                          exact ? &lossy : nullptr);
    if (lossy) return {};
    return out;
#else
    const std::string from = toUtf16le(text);
    const std::string to = "CP" + std::to_string(codepage);
    iconv_t cd = iconv_open(to.c_str(), "UTF-16LE");
    if (cd == (iconv_t)-1) return {};
    Bytes out(from.size() * 2 + 16);
    char* in = const_cast<char*>(from.data());
    std::size_t inLeft = from.size();
    char* o = reinterpret_cast<char*>(out.data());
    std::size_t oLeft = out.size();
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    iconv_close(cd);
    if (r == std::size_t(-1)) return {};
    out.resize(out.size() - oLeft);
    return out;
#endif
}

constexpr std::uint32_t kCodepageSubfolderNid = 0x8062;

// The subject of message `n` (1 to 4).
inline std::u16string codepageSubject(const CodepageTexts& t, int n) {
    return t.subject + u" (" + std::u16string(1, char16_t(u'0' + n)) + u")";
}

inline PstBuilder makeCodepageStore(const CodepageTexts& t) {
    using namespace mapi;
    PstBuilder b;
    b.ansi = true;
    b.crypt = PstBuilder::Crypt::Permute;
    auto s8 = [&](const std::u16string& s) { return encodeIn(t.codepage, s); };
    auto folder = [&](std::uint32_t nid, const std::u16string& name, std::vector<TcRow> subfolders,
                      std::vector<TcRow> items, std::uint32_t parent) {
        addFolder(b, nid, PT_STRING8, s8(name), subfolders, items, parent);
    };
    Bytes entryId(20, 0);
    app32(entryId, kIpmNid);
    b.addNode(0x21, b.addBlock(makePc({{pid::DisplayName, PT_STRING8, s8(t.store)},
                                       {0x35E0, PT_BINARY, entryId}})));

    std::vector<TcRow> inboxRows, subRows;
    for (int n = 1; n <= 4; ++n) {
        const std::uint32_t nid = std::uint32_t(0x200004 + (n - 1) * 32);
        std::vector<PcProp> props{
            {pid::Subject, PT_STRING8, s8(codepageSubject(t, n))},
            {pid::MessageClass, PT_STRING8, s8(u"IPM.Note")},
            {0x1000, PT_STRING8, s8(t.body)},    // PR_BODY
            {0x0C1A, PT_STRING8, s8(t.sender)},  // PR_SENDER_NAME
            {0x0042, PT_STRING8, s8(t.sender)},  // PR_SENT_REPRESENTING_NAME
            {pid::MessageDeliveryTime, PT_SYSTIME, u64le(0x01C0000000000000ull + n)},
        };
        if (n == 2) {
            props.push_back({pid::MessageCodepage, PT_LONG, u32le(t.codepage)});
            props.push_back({pid::InternetCodepage, PT_LONG, u32le(65001)});
        }
        if (n == 3) props.push_back({pid::InternetCodepage, PT_LONG, u32le(t.internetCpid)});
        if (n == 4) props.push_back({pid::InternetCodepage, PT_LONG, u32le(65001)});
        const std::uint64_t rcp =
            b.addBlock(makeTc({{0x67F20003}, {0x30010000 | PT_STRING8}, {0x0C150003}},
                              {{u32le(0), s8(t.to), u32le(1)}, {u32le(1), s8(t.cc), u32le(2)}}));
        const Bytes payload{'d', 'a', 't', 'a'};
        const std::uint64_t att =
            b.addBlock(makePc({{pid::AttachMethod, PT_LONG, u32le(ATTACH_BY_VALUE)},
                               {pid::AttachLongFilename, PT_STRING8, s8(t.attachment)},
                               {pid::DisplayName, PT_STRING8, s8(t.attachment)},
                               {pid::AttachDataBinary, PT_BINARY, payload}}));
        const std::uint64_t attTable = b.addBlock(
            makeTc({{0x67F20003}, {0x37070000 | PT_STRING8}}, {{u32le(0x8025), s8(t.attachment)}}));
        const std::uint32_t parent = n == 4 ? kCodepageSubfolderNid : kInboxNid;
        b.addNode(nid, b.addBlock(makePc(props)),
                  b.addSubnodes({{0x671, attTable}, {0x692, rcp}, {0x8025, att}}), parent);
        (n == 4 ? subRows : inboxRows).push_back({u32le(nid), s8(codepageSubject(t, n))});
    }
    folder(0x122, u"", {{u32le(kIpmNid), s8(t.top)}}, {}, 0x122);
    folder(kIpmNid, t.top, {{u32le(kInboxNid), s8(t.inbox)}}, {}, 0x122);
    folder(kInboxNid, t.inbox, {{u32le(kCodepageSubfolderNid), s8(t.subfolder)}}, inboxRows,
           kIpmNid);
    folder(kCodepageSubfolderNid, t.subfolder, {}, subRows, kInboxNid);
    return b;
}

}  // namespace corvalis::pst::testing
