/*
 * Writes JSON string literals and reads back a single flat object. jsonString cleans the text of
 * invalid UTF-8 first, then escapes it byte by byte. parseFlatObject moves a Cursor through the
 * text and calls readString after each opening quote, both for keys and for string values. Any
 * departure from the expected shape gives nullopt, never a partial map.
 */
#include "common/json.h"

#include <cstdio>

#include "common/text.h"

namespace corvalis {

std::string jsonString(const std::string& raw) {
    // Converting to UTF-16 and back is what replaces invalid sequences. The loop can then copy
    // every byte from 0x20 up unchanged, multi-byte characters included.
    const std::string s = toUtf8(fromUtf8(raw));  // invalid bytes become U+FFFD
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

namespace {

// take skips only spaces and tabs, so the object has to fit on one line. It consumes the character
// only when it matches.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    void space() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool take(char c) {
        space();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// After the opening quote; RFC 8259 section 7.
std::optional<std::string> readString(Cursor& c) {
    std::u16string out;
    std::string_view s = c.s;
    std::size_t start = c.i;
    // Unescaped bytes are not appended one at a time. start marks where the current run begins,
    // and flush converts the whole run to UTF-16 when an escape or the closing quote ends it.
    auto flush = [&](std::size_t end) { out += fromUtf8(s.substr(start, end - start)); };
    while (c.i < s.size()) {
        const char ch = s[c.i];
        if (ch == '"') {
            flush(c.i);
            ++c.i;
            return toUtf8(out);
        }
        if (static_cast<unsigned char>(ch) < 0x20) return std::nullopt;
        if (ch != '\\') {
            ++c.i;
            continue;
        }
        flush(c.i);
        if (++c.i >= s.size()) return std::nullopt;
        const char e = s[c.i++];
        switch (e) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                if (c.i + 4 > s.size()) return std::nullopt;
                int v = 0;
                for (int k = 0; k < 4; ++k) {
                    const int h = hexValue(s[c.i + static_cast<std::size_t>(k)]);
                    if (h < 0) return std::nullopt;
                    v = v * 16 + h;
                }
                c.i += 4;
                out += static_cast<char16_t>(v);
                break;
            }
            default:
                return std::nullopt;
        }
        start = c.i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseFlatObject(std::string_view text) {
    Cursor c{text};
    std::map<std::string, std::string> out;
    if (!c.take('{')) return std::nullopt;
    if (c.take('}')) {
        c.space();
        return c.i == text.size() ? std::optional(out) : std::nullopt;
    }
    for (;;) {
        if (!c.take('"')) return std::nullopt;
        auto key = readString(c);
        if (!key || !c.take(':')) return std::nullopt;
        c.space();
        std::string value;
        if (c.take('"')) {
            auto v = readString(c);
            if (!v) return std::nullopt;
            value = std::move(*v);
        } else {
            // A number, true, false or null is kept as written, up to a comma, closing brace or
            // space. An empty one makes the whole parse fail.
            const std::size_t from = c.i;
            while (c.i < text.size() && text[c.i] != ',' && text[c.i] != '}' && text[c.i] != ' ')
                ++c.i;
            value = std::string(text.substr(from, c.i - from));
            if (value.empty()) return std::nullopt;
        }
        // A repeated key keeps its last value.
        out[*key] = std::move(value);
        if (c.take(',')) continue;
        if (!c.take('}')) return std::nullopt;
        c.space();
        return c.i == text.size() ? std::optional(out) : std::nullopt;
    }
}

}  // namespace corvalis
