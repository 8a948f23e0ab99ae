/*
 * Converts between UTF-16 text, UTF-8, UTF-16LE bytes and Windows code pages, and guesses which
 * code page 8-bit text uses. The decoding paths check isAscii first: pure ASCII reads the same in
 * every code page and skips the system converter. decodeCodepage and decodesCleanly share one
 * cleanliness test: the converter succeeds, nothing is replaced and no C1 control appears.
 * detectCodepage asks uchardet for a charset name and maps it to a Windows code page, and
 * localeCodepage derives one from the system or the locale variables; both return 0 when they find
 * nothing.
 */
#include "common/text.h"

#include <uchardet.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/platform/platform.h"
#include "common/thread_owned.h"

namespace corvalis {

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    // Each code unit, or each valid surrogate pair, becomes one code point and then 1 to 4 bytes.
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // For example, U+D83D U+DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is
            // written as four bytes.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate with no low one after it, or a lone low surrogate, becomes U+FFFD
            // (three bytes).
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    // Consumes only the lead byte, so decoding resumes at the next byte; each stray continuation
    // byte then gives its own U+FFFD.
    auto bad = [&] {
        out.push_back(0xFFFD);
        ++i;
    };
    while (i < s.size()) {
        unsigned char b = s[i];
        char32_t c;
        std::size_t n;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 3;
        } else {
            // Continuation bytes (10xxxxxx) and lead bytes of 0xF8 and above start no sequence.
            bad();
            continue;
        }
        // Catches a sequence cut off by the end of the input. For the bytes E2 82 at the end, E2
        // needs two more bytes but only one is there, so E2 and then 82 each become U+FFFD.
        if (i + n >= s.size()) {
            bad();
            continue;
        }
        bool ok = true;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char cb = s[i + k];
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Code points above U+10FFFF and encoded surrogates are rejected; on any failure only the
        // lead byte is consumed.
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            bad();
            continue;
        }
        i += n + 1;
        if (c >= 0x10000) {
            // Values above U+FFFF are split into a surrogate pair, the inverse of toUtf8's join.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::u16string fromUtf16le(std::span<const std::uint8_t> bytes) {
    // size / 2 drops an odd final byte; the low byte of each pair comes first.
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

std::string toUtf16le(std::u16string_view s) {
    std::string out;
    appendUtf16le(out, s);
    return out;
}

void appendUtf16le(std::string& out, std::u16string_view s) {
    // On a little-endian host, char16_t is already stored in UTF-16LE order, so the bytes are
    // copied as they are.
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(s.data()), 2 * s.size());
    } else {
        out.reserve(out.size() + 2 * s.size());
        for (char16_t c : s) {
            out.push_back(char(c & 0xFF));
            out.push_back(char(c >> 8));
        }
    }
}

namespace {

// C1 controls (U+0080-U+009F) are what an ISO-8859 table makes of the bytes
// a Windows code page uses for letters and punctuation: no text holds them,
// so a decoding that yields one is not clean either.
bool isC1(char16_t c) {
    return c >= 0x80 && c < 0xA0;
}

}  // namespace

bool isAscii(std::span<const std::uint8_t> bytes) {
    // Eight bytes at a time: bodies of tens of kilobytes are checked for
    // every message.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // Each whole 32-byte block is tested on its own and stops the scan at the first high bit; the
    // shorter rest is ORed together and tested once.
    for (; n >= 32; p += 32, n -= 32) {
        std::uint64_t w[4];
        // memcpy reads the words without needing the bytes to be aligned.
        std::memcpy(w, p, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) & kHigh) return false;
    }
    std::uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        any |= w;
    }
    // Each tail byte lands in the low byte of any, where bit 7 of kHigh still catches it.
    for (; n; --n) any |= *p++;
    return (any & kHigh) == 0;
}

std::u16string decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage,
                              bool* clean) {
    if (clean) *clean = true;
    // ASCII bytes are widened one by one, and clean stays true.
    if (isAscii(bytes)) return std::u16string(bytes.begin(), bytes.end());
    std::size_t replaced = 0;
    std::u16string out;
    out.reserve(bytes.size());
    const bool ok = platform::decodeCodepage(bytes, codepage, out, replaced);
    // clean reflects only the requested code page; the fallbacks below never make it true.
    if (clean) *clean = ok && replaced == 0 && std::none_of(out.begin(), out.end(), isC1);
    // If the requested code page fails, Windows-1252 is tried; if that fails too, each byte
    // becomes the code point of the same value.
    if (!ok && !platform::decodeCodepage(bytes, 1252, out, replaced))
        out.assign(bytes.begin(), bytes.end());  // each byte as its own code point
    return out;
}

bool decodesCleanly(std::span<const std::uint8_t> bytes, std::uint32_t codepage) {
    if (isAscii(bytes)) return true;
    // What decodeCodepage would find, in a buffer of the thread's own.
    struct Scratch {};
    // The Scratch tag gives this string its own per-thread slot, apart from any other
    // threadOwned<std::u16string>; clear keeps its capacity between calls.
    std::u16string& text = threadOwned<std::u16string, Scratch>();
    text.clear();
    std::size_t replaced = 0;
    const bool ok = platform::decodeCodepage(bytes, codepage, text, replaced);
    return ok && replaced == 0 && std::none_of(text.begin(), text.end(), isC1);
}

bool knownCodepage(std::uint32_t codepage) {
    return platform::hasCodepage(codepage);
}

std::uint32_t ansiCodepageOfInternetCpid(std::uint32_t cpid) {
    switch (cpid) {
        case 50220:
        case 50221:
        case 50222:
            return 932;  // ISO-2022-JP variants
        case 50225:
            return 949;  // ISO-2022-KR
        case 20936:
        case 52936:
            return 936;  // GB2312, HZ-GB-2312
        default:
            return cpid;
    }
}

std::uint32_t detectCodepage(std::string_view sample) {
    // An ASCII-only sample returns 0 without creating a detector.
    if (isAscii({reinterpret_cast<const std::uint8_t*>(sample.data()), sample.size()})) return 0;
    uchardet_t ud = uchardet_new();
    if (!ud) return 0;
    std::string charset;
    // If the detector does not take the data, charset stays empty, nothing in the table matches,
    // and the result is 0.
    if (uchardet_handle_data(ud, sample.data(), sample.size()) == 0) {
        uchardet_data_end(ud);
        if (const char* c = uchardet_get_charset(ud)) charset = c;
    }
    uchardet_delete(ud);
    // Upper-cased so that names compare regardless of the case the detector reports.
    for (auto& c : charset)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // The detector names charsets; a PST holds the Windows ANSI code page of
    // the machine that wrote it, so each maps to the Windows code page of its
    // script (an ISO or DOS form of Cyrillic text means Windows-1251 there).
    static const std::pair<const char*, std::uint32_t> kMap[] = {
        {"SHIFT_JIS", 932},     {"CP932", 932},         {"EUC-JP", 932},
        {"ISO-2022-JP", 932},   {"GB18030", 936},       {"GB2312", 936},
        {"GBK", 936},           {"HZ-GB-2312", 936},    {"BIG5", 950},
        {"EUC-TW", 950},        {"UHC", 949},           {"EUC-KR", 949},
        {"ISO-2022-KR", 949},   {"CP949", 949},         {"WINDOWS-1250", 1250},
        {"ISO-8859-2", 1250},   {"IBM852", 1250},       {"MAC-CENTRALEUROPE", 1250},
        {"WINDOWS-1251", 1251}, {"ISO-8859-5", 1251},   {"KOI8-R", 1251},
        {"KOI8-U", 1251},       {"IBM866", 1251},       {"IBM855", 1251},
        {"MAC-CYRILLIC", 1251}, {"WINDOWS-1252", 1252}, {"ISO-8859-1", 1252},
        {"ISO-8859-15", 1252},  {"ISO-8859-3", 1252},   {"WINDOWS-1253", 1253},
        {"ISO-8859-7", 1253},   {"WINDOWS-1254", 1254}, {"ISO-8859-9", 1254},
        {"WINDOWS-1255", 1255}, {"ISO-8859-8", 1255},   {"WINDOWS-1256", 1256},
        {"ISO-8859-6", 1256},   {"WINDOWS-1257", 1257}, {"ISO-8859-13", 1257},
        {"ISO-8859-4", 1257},   {"ISO-8859-10", 1257},  {"WINDOWS-1258", 1258},
        {"VISCII", 1258},       {"TIS-620", 874},       {"ISO-8859-11", 874},
        {"UTF-8", 65001},
    };
    // A linear search; any name not in the table gives 0.
    for (const auto& [name, cp] : kMap)
        if (charset == name) return cp;
    return 0;
}

std::uint32_t localeCodepage(std::string_view locale) {
    // "ll_CC.charset@modifier": the language, and the country where it decides.
    const std::string_view lang = locale.substr(0, locale.find_first_of("_.@"));
    std::string_view country;
    // For "zh_TW.UTF-8" the country is "TW" and the result is 950; "zh_CN" or plain "zh" gives
    // 936. The charset part is never looked at, so "ja_JP.UTF-8" still gives 932.
    if (auto u = locale.find('_'); u != std::string_view::npos)
        country = locale.substr(u + 1, locale.find_first_of(".@", u) - u - 1);
    if (lang == "ja") return 932;
    if (lang == "ko") return 949;
    if (lang == "zh") return (country == "TW" || country == "HK" || country == "MO") ? 950 : 936;
    if (lang == "th") return 874;
    if (lang == "el") return 1253;
    if (lang == "tr" || lang == "az") return 1254;
    if (lang == "he" || lang == "yi") return 1255;
    if (lang == "ar" || lang == "fa" || lang == "ur") return 1256;
    if (lang == "et" || lang == "lv" || lang == "lt") return 1257;
    if (lang == "vi") return 1258;
    for (const char* l : {"ru", "uk", "be", "bg", "mk", "kk", "ky", "tt", "mn"})
        if (lang == l) return 1251;
    // Serbian counts as Cyrillic unless the @latin modifier is present: "sr_RS@latin" gives 1250.
    if (lang == "sr") return locale.find("@latin") != std::string_view::npos ? 1250 : 1251;
    for (const char* l : {"pl", "cs", "sk", "hu", "sl", "hr", "ro", "sq", "bs"})
        if (lang == l) return 1250;
    // Any other two- or three-letter language gives 1252; "C" (one letter), "POSIX" (five) and an
    // empty name give 0.
    if (lang.size() == 2 || lang.size() == 3) return 1252;  // other languages: Western
    return 0;                                               // C, POSIX, empty
}

std::uint32_t localeCodepage() {
    // Windows says it outright; elsewhere the environment names the locale.
    if (const std::uint32_t cp = platform::systemAnsiCodepage()) return cp;
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        // The first variable that is set and non-empty decides, even when its locale maps to 0
        // (LC_ALL=C); later variables are not consulted.
        if (v && *v) return localeCodepage(v);
    }
    return 0;
}

std::u16string toLowerAscii(std::u16string_view s) {
    std::u16string out(s);
    // Only A to Z change; every other code unit, including non-ASCII letters, is kept as it is.
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return out;
}

}  // namespace corvalis
