#include "common/text.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace corvalis {

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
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
    auto bad = [&] { out.push_back(0xFFFD); ++i; };
    while (i < s.size()) {
        unsigned char b = s[i];
        char32_t c;
        std::size_t n;
        if (b < 0x80) { out.push_back(b); ++i; continue; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 3; }
        else { bad(); continue; }
        if (i + n >= s.size()) { bad(); continue; }
        bool ok = true;
        for (std::size_t k = 1; k <= n; ++k) {
            unsigned char cb = s[i + k];
            if ((cb & 0xC0) != 0x80) { ok = false; break; }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { bad(); continue; }
        i += n + 1;
        if (c >= 0x10000) {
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
    std::u16string out(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

std::string toUtf16le(std::u16string_view s) {
    std::string out(s.size() * 2, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = char(s[i] & 0xFF);
        out[2 * i + 1] = char(s[i] >> 8);
    }
    return out;
}

namespace {

std::string iconvName(std::uint32_t cp) {
    switch (cp) {
        case 65001: return "UTF-8";
        case 20127: return "ASCII";
        case 28591: return "ISO-8859-1";
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 950: return "CP950";
        case 50220: case 50221: case 50222: return "ISO-2022-JP";
        case 51932: return "EUC-JP";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        default: break;
    }
    if (cp >= 28592 && cp <= 28605) return "ISO-8859-" + std::to_string(cp - 28590);
    if ((cp >= 1250 && cp <= 1258) || cp == 874 || cp == 437 || cp == 850 || cp == 866)
        return "CP" + std::to_string(cp);
    return "CP1252";
}

std::u16string iconvDecode(std::span<const std::uint8_t> bytes, const std::string& from, bool& ok) {
    ok = false;
    iconv_t cd = iconv_open("UTF-16LE", from.c_str());
    if (cd == (iconv_t)-1) return {};
    std::u16string out;
    out.reserve(bytes.size());
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        std::size_t produced = sizeof buf - oLeft;
        for (std::size_t i = 0; i + 1 < produced; i += 2)
            out.push_back(char16_t((unsigned char)buf[i] | ((unsigned char)buf[i + 1] << 8)));
        if (r == (std::size_t)-1) {
            if (errno == E2BIG) continue;
            // Invalid or incomplete sequence: replace one byte and go on.
            out.push_back(0xFFFD);
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    ok = true;
    return out;
}

}  // namespace

std::u16string decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage) {
    bool ascii = true;
    for (auto b : bytes) if (b >= 0x80) { ascii = false; break; }
    if (ascii) {
        std::u16string out(bytes.size(), u'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
        return out;
    }
    bool ok = false;
    std::u16string out = iconvDecode(bytes, iconvName(codepage), ok);
    if (!ok) out = iconvDecode(bytes, "CP1252", ok);
    if (!ok) {
        out.assign(bytes.size(), u'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = bytes[i];
    }
    return out;
}

std::u16string toLowerAscii(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return out;
}

}  // namespace corvalis
